'use strict';
// What every page scenario needs: the real perisvc in a temporary installed layout on a free
// loopback port, the test page served on 127.0.0.1, and headless Chromium opening it.
const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const kPageDir = path.join(__dirname, 'page');
const kPageFiles = {
  '/index.html': 'text/html; charset=utf-8',
  '/peripheral.js': 'text/javascript; charset=utf-8',
};
const kServiceStartMs = 30000;  // ASan builds start slowly on a busy machine
const kServiceStopMs = 10000;
const kWaitMs = 15000;          // any single wait for the page or the service
const kPortAttempts = 5;        // a free port may be taken by a test beside us before perisvc binds it

// Resolves with what check() returns once it is truthy; check runs whenever `source` says something
// changed, and once at the start. Fails after timeoutMs with `what` in the message.
function waitFor(source, event, check, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const onChange = () => {
      let value;
      try {
        value = check();
      } catch (error) {
        finish();
        reject(error);
        return;
      }
      if (value) {
        finish();
        resolve(value);
      }
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`));
    }, timeoutMs);
    const finish = () => {
      clearTimeout(timer);
      source.off(event, onChange);
    };
    source.on(event, onChange);
    onChange();
  });
}

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment without our sanitizer settings, for programs that are not ours.
function plainEnvironment() {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (/^(LD_PRELOAD|ASAN_|UBSAN_|LSAN_|MSAN_|TSAN_|KWEP_)/.test(name)) delete env[name];
  }
  return env;
}

// Ports of this machine's IPv4 TCP connections that are established to remotePort on 127.0.0.1,
// read from the kernel's table: the addresses the service must have seen.
function establishedClientPorts(remotePort) {
  const ports = [];
  const lines = fs.readFileSync('/proc/net/tcp', 'utf8').trim().split('\n').slice(1);
  for (const line of lines) {
    const [, local, remote, state] = line.trim().split(/\s+/);
    const [remoteIp, remoteHexPort] = remote.split(':');
    const [localIp, localHexPort] = local.split(':');
    if (state !== '01' || remoteIp !== '0100007F' || localIp !== '0100007F') continue;
    if (parseInt(remoteHexPort, 16) === remotePort) ports.push(parseInt(localHexPort, 16));
  }
  return ports.sort((a, b) => a - b);
}

class Scenario {
  constructor({ perisvc, fakeIc }) {
    this.perisvc = perisvc;
    this.fakeIc = fakeIc;
    // Device beside Program, as installed on a terminal; the fakes' control folder beside them.
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'perisvc-browser-'));
    this.device = path.join(this.dir, 'Device');
    this.control = path.join(this.dir, 'control');
    try {
      for (const d of [this.device, path.join(this.dir, 'Program'), this.control]) fs.mkdirSync(d);
      fs.copyFileSync(perisvc, path.join(this.device, 'perisvc'));
      fs.chmodSync(path.join(this.device, 'perisvc'), 0o755);
    } catch (error) {
      fs.rmSync(this.dir, { recursive: true, force: true });
      throw error;
    }
    this.service = null;
    this.servicePort = 0;
    this.output = '';
    this.servers = [];
    this.context = null;
    this.pageErrors = [];
  }

  // Installs the fake IC card library as brand ABCD's library and scripts it.
  installFakeIc(script) {
    const brand = path.join(this.device, 'ABCD');
    fs.mkdirSync(brand, { recursive: true });
    fs.copyFileSync(this.fakeIc, path.join(brand, 'ICC_COMM_ABCD.dll'));
    fs.writeFileSync(path.join(this.control, 'ICC_COMM_ABCD.dll.script'), script, 'latin1');
  }

  // Lines the fake IC card library recorded, one per call.
  fakeIcCalls() {
    const file = path.join(this.control, 'ICC_COMM_ABCD.dll.calls');
    return fs.existsSync(file) ? fs.readFileSync(file, 'latin1').split('\n').filter(Boolean) : [];
  }

  writeFile(name, bytes) {
    fs.writeFileSync(path.join(this.device, name), bytes);
  }

  writeDeviceIni(port, allowOrigin) {
    const origin = allowOrigin === undefined ? '' : ` AllowOrigin="${allowOrigin}"`;
    const text = [
      '<?xml version="1.0" encoding="utf-8" ?>',
      '<Root>',
      `    <HUB Port="127.0.0.1:${port}" Secure="1"${origin} />`,
      '    <ICC Name="ABCD" Library="COMM" Model="COMM" Default="True" Port="3" ExtPort="USB1"' +
        ' BaudRate="115200" TimeOut="20" Parity="0" ByteSize="8" StopBits="0" />',
      '</Root>',
      '',
    ].join('\r\n');
    fs.writeFileSync(path.join(this.device, 'device.ini'), text);
  }

  // Starts perisvc and waits until it listens; returns its port.
  async startService({ allowOrigin } = {}) {
    for (let attempt = 1; attempt <= kPortAttempts; ++attempt) {
      const port = await freeLoopbackPort();
      this.writeDeviceIni(port, allowOrigin);
      const service = this.spawnService();
      const outcome = await waitFor(service.events, 'change', () => {
        if (this.output.includes('Started on port')) return 'started';
        if (service.exit !== null) return 'exited';
        return null;
      }, kServiceStartMs, 'perisvc to start');
      if (outcome === 'started') {
        this.servicePort = port;
        return port;
      }
      this.service = null;
      if (!this.output.includes('Failed to create listener') || attempt === kPortAttempts) {
        throw new Error(`perisvc ended at start (${service.exit}):\n${this.output}`);
      }
    }
    throw new Error('unreachable');
  }

  // perisvc with its output collected; `exit` becomes its exit code (or the signal that ended it).
  spawnService() {
    this.output = '';
    const child = spawn(path.join(this.device, 'perisvc'), [], {
      cwd: this.device,
      env: { ...process.env, KWEP_FAKE_VENDOR_DIR: this.control },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const service = { child, exit: null, events: new EventEmitter() };
    const onData = (chunk) => {
      this.output += chunk.toString('latin1');
      service.events.emit('change');
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (error) => {
      this.output += `\n[perisvc could not start: ${error.message}]`;
      service.exit = 'not started';
      service.events.emit('change');
    });
    child.on('exit', (code, signal) => {
      service.exit = code === null ? signal : code;
      service.events.emit('change');
    });
    this.service = service;
    return service;
  }

  // Ends perisvc with SIGTERM and returns its exit code; killed when it outlives the deadline.
  async stopService() {
    const service = this.service;
    if (!service) return null;
    this.service = null;
    const ended = () => service.exit !== null;
    if (!ended()) {
      service.child.kill('SIGTERM');
      try {
        await waitFor(service.events, 'change', ended, kServiceStopMs, 'perisvc to stop');
      } catch (error) {
        service.child.kill('SIGKILL');
        await waitFor(service.events, 'change', ended, kServiceStopMs, 'perisvc to die');
        throw error;
      }
    }
    return service.exit;
  }

  // Serves the test page on 127.0.0.1; each call gives another origin. Returns the page's base URL.
  async servePage() {
    const server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const name = url.pathname === '/' ? '/index.html' : url.pathname;
      const type = kPageFiles[name];
      if (req.method !== 'GET' || !type) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(path.join(kPageDir, name.slice(1))));
    });
    this.servers.push(server);
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', resolve);
    });
    return `http://127.0.0.1:${server.address().port}`;
  }

  async startBrowser() {
    let chromium;
    try {
      ({ chromium } = require('playwright-core'));
    } catch (error) {
      throw new Error(`playwright-core is missing: run \`npm ci\` in ${__dirname} (${error.message})`);
    }
    this.context = await chromium.launchPersistentContext(path.join(this.dir, 'chromium-profile'), {
      executablePath: process.env.KWEP_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      chromiumSandbox: false,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      env: plainEnvironment(),
      timeout: kServiceStartMs,
    });
    this.context.setDefaultTimeout(kWaitMs);
  }

  // Opens the page from `base` connecting to perisvc's port; waits until it was greeted (or, with
  // expectRefusal, until its connection closed without greeting).
  async openPage(base, { expectRefusal = false } = {}) {
    const page = await this.context.newPage();
    page.on('pageerror', (error) => this.pageErrors.push(error.message));
    await page.goto(`${base}/index.html?port=${this.servicePort}`);
    if (expectRefusal) {
      await page.waitForFunction(() => window.peripheral.link.closeCode !== null, null, { timeout: kWaitMs });
    } else {
      await page.waitForFunction(
        () => window.peripheral.link.address !== null || window.peripheral.link.closeCode !== null,
        null,
        { timeout: kWaitMs },
      );
    }
    return page;
  }

  async close() {
    const problems = [];
    const attempt = async (what, step) => {
      try {
        await step();
      } catch (error) {
        problems.push(`${what}: ${error.message}`);
      }
    };
    if (this.context) await attempt('closing Chromium', () => this.context.close());
    this.context = null;
    await attempt('stopping perisvc', () => this.stopService());
    for (const server of this.servers) {
      server.closeAllConnections();
      await attempt('closing the page server', () => new Promise((resolve) => server.close(resolve)));
    }
    this.servers = [];
    await attempt('removing the layout', () => fs.rmSync(this.dir, { recursive: true, force: true }));
    return problems;
  }
}

module.exports = { Scenario, establishedClientPorts, waitFor, kWaitMs };
