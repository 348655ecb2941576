// The page script is installed and connected before the page's own script runs its first await.
if (typeof __zwire !== "object") throw new Error("no __zwire");
const adapterAsked = navigator.gpu.requestAdapter();
__zwire.ping().then((pong) => {
  if (pong.t !== "pong") throw new Error("no pong");
  console.log("pong", pong.k);
  __harness.exit(0);
});
