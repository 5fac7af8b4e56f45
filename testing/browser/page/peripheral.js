// The terminal's peripheral service as a bank page reaches it: one WebSocket to the service, JSON
// requests out, and frames back that start with this page's own address and a blank.
(function () {
  'use strict';

  const port = new URLSearchParams(location.search).get('port') || '8090';
  const $ = (id) => document.getElementById(id);

  const link = {
    opened: false,     // the WebSocket handshake completed
    address: null,     // "a.b.c.d:port" as the greeting gave it
    closeCode: null,   // set once the connection is gone
    answers: [],       // every answer object, in arrival order
    forwarded: [],     // texts other pages forwarded to this one, as they arrived
    problems: [],      // frames this page could not take
  };
  const waiting = [];  // callers of call(), answered in order

  function problem(text) {
    link.problems.push(text);
    const item = document.createElement('li');
    item.textContent = text;
    $('problems').appendChild(item);
  }

  const socket = new WebSocket('ws://127.0.0.1:' + port + '/');

  socket.onopen = () => {
    link.opened = true;
  };

  socket.onclose = (event) => {
    link.closeCode = event.code;
    $('status').textContent = link.opened ? 'closed' : 'refused';
    while (waiting.length) waiting.shift().reject(new Error('connection closed'));
  };

  socket.onmessage = (event) => {
    const frame = event.data;
    if (typeof frame !== 'string') return problem('binary frame');
    if (link.address === null) {
      const greeting = /^(\d{1,3}(?:\.\d{1,3}){3}:\d{1,5}) \+\+ Connected\.\.\.$/.exec(frame);
      if (!greeting) return problem('first frame is no greeting: ' + frame);
      link.address = greeting[1];
      $('status').textContent = 'open';
      $('address').textContent = link.address;
      return;
    }
    const prefix = link.address + ' ';
    if (!frame.startsWith(prefix)) return problem('frame for another address: ' + frame);
    const text = frame.slice(prefix.length);
    let body;
    try {
      body = JSON.parse(text);
    } catch (error) {
      return problem('frame is no JSON: ' + frame);
    }
    if (body === null || typeof body !== 'object') return problem('frame is no object: ' + frame);
    if (!('ReturnCode' in body)) {
      // A request that another page forwarded here, exactly as that page sent it.
      link.forwarded.push(text);
      const item = document.createElement('li');
      item.textContent = body.Message === undefined ? text : String(body.Message);
      $('forwarded').appendChild(item);
      return;
    }
    link.answers.push(body);
    if (waiting.length) waiting.shift().resolve(body);
  };

  // Sends one request and resolves with its answer. The service answers each connection's requests
  // independently; this page keeps one in flight at a time.
  function call(request) {
    return new Promise((resolve, reject) => {
      if (socket.readyState !== WebSocket.OPEN || link.address === null) {
        reject(new Error('not connected'));
        return;
      }
      waiting.push({ resolve, reject });
      socket.send(typeof request === 'string' ? request : JSON.stringify(request));
    });
  }

  function register(clientId) {
    return call({ InvokeMethod: 'MFG110010', RequestRegisterInfo: JSON.stringify({ ClientId: clientId }) });
  }

  async function readCard() {
    $('card-code').textContent = $('card-message').textContent = $('card-info').textContent = '';
    const answer = await call({
      InvokeMethod: 'ICC100010',
      RequestIcType: '11',
      RequestAIDlist: 'A000000333',
      RequestTaglist: '9F1A',
    });
    $('card-code').textContent = String(answer.ReturnCode);
    $('card-message').textContent = answer.ReturnMessage;
    if (answer.ReturnCode === '0') $('card-info').textContent = answer.RespondUserInfo;
    return answer;
  }

  $('read-card').addEventListener('click', () => {
    readCard().catch((error) => problem(String(error)));
  });

  window.peripheral = { link, call, register, readCard };
})();
