// Drives headless Chromium over its DevTools pipe (no npm package, no browser download): an
// <audio> element opens each stream URL given, seeks to the middle once the length is known,
// plays, and reports what it saw as one line per URL:
//   ok <duration> <seeked to> <played to>   or   failed <reason>
// Usage: node seek.mjs <chromium> <profile folder> <url>...
import { spawn } from "node:child_process";

const [browser, profile, ...urls] = process.argv.slice(2);
// Without the browser's own work that no check here looks at (its first-run pages, updates,
// sync and the address bar's popup pages): CPU that the test run's other cases could use.
const child = spawn(browser, [
  "--headless", "--no-sandbox", "--disable-gpu", "--mute-audio",
  "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
  "--no-first-run", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup",
  `--user-data-dir=${profile}`, "about:blank",
], { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });

const write = child.stdio[3];
const read = child.stdio[4];
let next = 1;
const waiting = new Map();
let buffer = "";
read.on("data", (piece) => {
  buffer += piece.toString("utf8");
  let end;
  while ((end = buffer.indexOf("\0")) >= 0) {
    const message = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    if (message.id && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  }
});
const send = (method, params = {}, sessionId) =>
  new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    write.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
  });

// Runs in the page: resolves with what the element did.
const check = (url) => `new Promise((resolve) => {
  const audio = new Audio();
  const fail = (why) => resolve("failed " + why);
  const timer = setTimeout(() => fail("timeout at " + audio.currentTime + " of " + audio.duration
                                      + " ready " + audio.readyState), 60000);
  audio.onerror = () => fail("error " + (audio.error && audio.error.code) + " "
                             + (audio.error && audio.error.message));
  let target = 0;
  audio.onloadedmetadata = () => {
    if (!isFinite(audio.duration) || audio.duration <= 0) {
      return fail("duration " + audio.duration);
    }
    target = audio.duration / 2;
    audio.currentTime = target;
  };
  audio.onseeked = () => { audio.play().catch((e) => fail("play " + e)); };
  audio.ontimeupdate = () => {
    if (target > 0 && audio.currentTime > target + 1) {
      clearTimeout(timer);
      audio.pause();
      resolve("ok " + audio.duration.toFixed(3) + " " + target.toFixed(3) + " "
              + audio.currentTime.toFixed(3));
    }
  };
  audio.src = ${JSON.stringify(url)};
})`;

const give_up = setTimeout(() => { console.log("failed browser did not answer"); child.kill(); process.exit(1); }, 150000);
try {
  const { result } = await send("Target.getTargets");
  const page = result.targetInfos.find((t) => t.type === "page");
  const attached = await send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
  const session = attached.result.sessionId;
  for (const url of urls) {
    const answer = await send("Runtime.evaluate",
      { expression: check(url), awaitPromise: true, returnByValue: true }, session);
    console.log(answer.result && answer.result.result ? answer.result.result.value
                                                      : "failed " + JSON.stringify(answer));
  }
} catch (e) {
  console.log("failed " + e);
}
clearTimeout(give_up);
child.kill();
