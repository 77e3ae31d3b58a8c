// Helpers for the host tests' scripted checks. The bridge must already be
// there when this, the page's first script, runs.
window.bridgeTypeAtStart = typeof window.__VELKARO__;

// Every call settles into {ok}, {err} or {timeout}; an error that is not a
// plain string is reported as such, since the page must only ever see text.
window.settle = (promise, ms = 15000) =>
  Promise.race([
    promise.then(
      (ok) => ({ ok }),
      (err) => (typeof err === "string" ? { err } : { notText: String(err) }),
    ),
    new Promise((resolve) => setTimeout(() => resolve({ timeout: true }), ms)),
  ]);

window.call = (cmd, args) => window.settle(window.__VELKARO__.invoke(cmd, args));

window.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it gives something other than null/undefined/false.
window.until = async (check, ms = 10000) => {
  const end = performance.now() + ms;
  for (;;) {
    const value = await check();
    if ((value !== null && value !== undefined && value !== false) || performance.now() > end) return value;
    await window.sleep(20);
  }
};

window.pageRan = true;
