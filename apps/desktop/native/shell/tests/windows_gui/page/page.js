// Test page of the shell's window tests: reports the page area of the window it runs in, once
// painted and after every resize, with an id that changes only when the page is loaded again.
const ipc = window.__TARNWICK_IPC__;
const instance = Math.random().toString(36).slice(2);

function painted() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

async function report() {
  await painted();
  const width = window.innerWidth;
  const height = window.innerHeight;
  document.getElementById("size").textContent = `${ipc.label}: ${width} x ${height}`;
  await ipc.invoke("page", { label: ipc.label, instance, width, height });
}

window.addEventListener("resize", () => report());
report();
