// The frame loop the examples share: `draw(frame)` every animation frame, and the run's result
// (frame count, elapsed time, present statistics) written after each one.
export function runFrames(example, draw) {
  const start = performance.now();
  let frames = 0;
  function frame() {
    frames += 1;
    draw(frames);
    // Written every frame: the host ends the run after --frames without telling the script.
    host.writeResult(JSON.stringify({
      example,
      frames,
      elapsedMs: Math.round((performance.now() - start) * 100) / 100,
      present: host.present.stats(),
    }));
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
}
