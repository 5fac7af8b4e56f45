'use strict';
// Bank pages in headless Chromium against the real perisvc, one scenario per run:
//   node scenarios.js <scenario> --perisvc <binary> --fake-ic <library>
// Every scenario starts its own perisvc and Chromium and ends both, also when it fails.
const assert = require('node:assert/strict');
const { parseArgs } = require('node:util');
const { Scenario, establishedClientPorts, kWaitMs } = require('./harness');

const kScenarioMs = 100000;  // below the ctest time-out, so a stuck scenario still cleans up

const link = (page) => page.evaluate(() => window.peripheral.link);

// Sends a request from the page and resolves with its answer object.
async function ask(page, request) {
  let timer;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), kWaitMs);
  });
  try {
    const answer = await Promise.race([page.evaluate((r) => window.peripheral.call(r), request), deadline]);
    if (answer === null) {
      const { problems } = await link(page);
      throw new Error(`no answer to ${JSON.stringify(request)}; frames the page could not take: ${problems}`);
    }
    return answer;
  } finally {
    clearTimeout(timer);
  }
}

// Every frame the page received was its greeting or JSON after its own address.
async function assertCleanFrames(page) {
  const { problems } = await link(page);
  assert.deepEqual(problems, [], 'frames the page could not take');
}

const scenarios = {
  // Each page is greeted with its own address, and its answers come with the same address.
  async greeting(s) {
    await s.startService();
    await s.startBrowser();
    const base = await s.servePage();
    const pages = [await s.openPage(base), await s.openPage(base)];

    const addresses = [];
    for (const page of pages) {
      const { opened, address } = await link(page);
      assert.ok(opened, 'handshake completed');
      assert.match(address ?? '', /^127\.0\.0\.1:\d+$/);
      assert.equal(await page.textContent('#address'), address);
      addresses.push(address);
    }
    // The greeting names the page's own end of its connection: the port Chromium connected from.
    const clientPorts = establishedClientPorts(s.servicePort);
    for (const address of addresses) {
      assert.ok(clientPorts.includes(Number(address.split(':')[1])), `${address} among ${clientPorts}`);
    }
    assert.notEqual(addresses[0], addresses[1]);

    for (const page of pages) {
      const answer = await ask(page, { InvokeMethod: 'INI900010', RequestType: 'ICC' });
      assert.equal(answer.ReturnCode, '0');
      assert.equal(answer.ReturnMessage, '获取外设配置成功');
      assert.equal(answer.RequestBrand, 'ABCD');
      assert.equal(answer.RequestPort, 3);
      await assertCleanFrames(page);
    }
  },

  // Two pages register under one ClientId; a third page's request reaches both as it was sent.
  async forwarding(s) {
    await s.startService();
    await s.startBrowser();
    const base = await s.servePage();
    const [a, b, sender] = [await s.openPage(base), await s.openPage(base), await s.openPage(base)];

    for (const page of [a, b]) {
      const answer = await page.evaluate(() => window.peripheral.register('teller'));
      assert.equal(answer.ReturnCode, '0');
      assert.equal(answer.ReturnMessage, '注册成功');
      assert.equal(answer.RequestRegisterInfo, '{"ClientId":"teller"}');
    }

    // Odd spacing and non-ASCII text: the receivers must get the text itself, not a re-serialised copy.
    const request =
      '{ "InvokeMethod" : "MFG110020", "RequestToClientId":"teller", ' +
      '"Message":"请到3号窗口办理 \\"VIP\\"", "Data":[1, 2] }';
    const answer = await ask(sender, request);
    assert.equal(answer.ReturnCode, '0');
    assert.equal(answer.ReturnMessage, '转发成功');

    for (const page of [a, b]) {
      await page.waitForFunction(() => window.peripheral.link.forwarded.length > 0);
      const { forwarded } = await link(page);
      assert.deepEqual(forwarded, [request]);
      assert.deepEqual(JSON.parse(forwarded[0]).Data, [1, 2]);
      assert.equal(await page.textContent('#forwarded li'), '请到3号窗口办理 "VIP"');
      await assertCleanFrames(page);
    }

    const offline = await ask(sender, { InvokeMethod: 'MFG110020', RequestToClientId: 'nobody' });
    assert.equal(offline.ReturnCode, '-99');
    assert.equal(offline.ReturnMessage, 'RequestToClientId[nobody]不在线');
    assert.deepEqual((await link(sender)).forwarded, []);
    await assertCleanFrames(sender);
  },

  // The page reads an IC card through the vendor library and shows the decoded answer.
  async icCard(s) {
    // The library answers in GBK: 测试 with a quote, a backslash and a tab that the answer must escape.
    s.installFakeIc('IC_GetInfo result=0,-5 out="\\xB2\\xE2\\xCA\\xD4 \\"A\\\\1\\"\\t."\n');
    s.writeFile('retCode.ini', Buffer.from('-5=\xB3\xAC\xCA\xB1\r\n', 'latin1'));  // GBK 超时
    await s.startService();
    await s.startBrowser();
    const page = await s.openPage(await s.servePage());

    const cardShown = () => document.getElementById('card-code').textContent !== '';
    await page.click('#read-card');
    await page.waitForFunction(cardShown);
    assert.equal(await page.textContent('#card-code'), '0');
    assert.equal(await page.textContent('#card-message'), '读IC卡信息成功');
    assert.equal(await page.textContent('#card-info'), '测试 "A\\1"\t.');

    // A failing reader: the vendor's code as a number, its message from retCode.ini in UTF-8.
    await page.click('#read-card');
    await page.waitForFunction(cardShown);
    assert.equal(await page.textContent('#card-code'), '-5');
    assert.equal(await page.textContent('#card-message'), '超时');
    assert.equal(await page.textContent('#card-info'), '');

    const { answers } = await link(page);
    assert.equal(answers.length, 2);
    assert.equal(answers[0].ReturnCode, '0');
    assert.equal(answers[0].RequestLibrary, 'COMM');
    assert.equal(answers[1].ReturnCode, -5);
    assert.ok(!('RespondUserInfo' in answers[1]), 'no user info on failure');
    await assertCleanFrames(page);

    // Port, extension port, baud rate and time-out come from device.ini, the rest from the page.
    const call = 'IC_GetInfo(3, "USB1", 115200, 20, 11, "A000000333", "9F1A", 2048, "")';
    assert.deepEqual(s.fakeIcCalls(), [call, call]);
  },

  // With an origin list, a page from a listed origin is served and one from any other is refused.
  async allowOrigin(s) {
    const listed = await s.servePage();
    const unlisted = await s.servePage();
    await s.startService({ allowOrigin: `http://teller.local, ${listed}` });
    await s.startBrowser();

    const accepted = await s.openPage(listed);
    assert.match((await link(accepted)).address ?? '', /^127\.0\.0\.1:\d+$/);

    const refused = await s.openPage(unlisted, { expectRefusal: true });
    const { opened, address, closeCode } = await link(refused);
    assert.equal(opened, false, 'handshake refused');
    assert.equal(address, null);
    assert.equal(closeCode, 1006);
    assert.equal(await refused.textContent('#status'), 'refused');

    // The refusal leaves the service and the listed page's connection alone.
    const answer = await ask(accepted, { InvokeMethod: 'INI900010', RequestType: 'ICC' });
    assert.equal(answer.ReturnCode, '0');
    await assertCleanFrames(accepted);
  },
};

async function main() {
  const { positionals, values } = parseArgs({
    allowPositionals: true,
    options: { perisvc: { type: 'string' }, 'fake-ic': { type: 'string' } },
  });
  const run = scenarios[positionals[0]];
  if (!run || positionals.length !== 1 || !values.perisvc || !values['fake-ic']) {
    console.error(`usage: node scenarios.js <${Object.keys(scenarios).join('|')}> ` +
                  '--perisvc <binary> --fake-ic <library>');
    return 2;
  }

  let scenario = null;
  const cleanUp = async () => {
    if (scenario) for (const problem of await scenario.close()) console.error(problem);
  };
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => cleanUp().finally(() => process.exit(1)));
  }

  let failure = null;
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`scenario did not end within ${kScenarioMs} ms`)), kScenarioMs);
  });
  try {
    scenario = new Scenario({ perisvc: values.perisvc, fakeIc: values['fake-ic'] });
    await Promise.race([run(scenario), deadline]);
    assert.deepEqual(scenario.pageErrors, [], 'errors in the page script');
    // A clean exit also means the sanitizers found nothing in perisvc.
    assert.equal(await scenario.stopService(), 0, "perisvc's exit code");
  } catch (error) {
    failure = error;
  } finally {
    clearTimeout(timer);
  }
  const serviceOutput = scenario?.output;
  await cleanUp();
  if (failure) {
    console.error(`FAILED ${positionals[0]}:`, failure);
    if (serviceOutput) console.error(`perisvc's output:\n${serviceOutput}`);
    return 1;
  }
  console.log(`passed ${positionals[0]}`);
  return 0;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
