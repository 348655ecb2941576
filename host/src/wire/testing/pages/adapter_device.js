// A page gets its adapter and device from the wire, loses the device to destroy() and gets a
// new one with what it asks for next.
const fail = (why) => { console.error(why); __harness.exit(1); };
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  if (!adapter) return fail("no adapter");
  if (Object.keys(adapter.limits).length !== 57) return fail("not 57 limits");
  const first = await adapter.requestDevice();
  first.destroy();
  const lost = await first.lost;
  if (lost.reason !== "destroyed") return fail("lost: " + lost.reason);
  const wanted = [...adapter.features][0];
  const second = await adapter.requestDevice({ requiredFeatures: wanted ? [wanted] : [] });
  if (second === first) return fail("the lost device came back");
  if (wanted && !second.features.has(wanted)) return fail("no " + wanted);
  try {
    await adapter.requestDevice({ requiredFeatures: ["immediates"] });
  } catch (e) {
    return fail("a live device is kept, whatever is asked: " + e.message);
  }
  console.log("adapter", adapter.info.description, "device features", [...second.features].join());
  __harness.exit(0);
})().catch((e) => fail(String(e && e.stack || e)));
