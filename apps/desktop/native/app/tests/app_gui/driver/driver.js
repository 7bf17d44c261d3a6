// Runs each command the test sends (the event "test-invoke" with {id, command, args}) through
// the page's bridge and reports the outcome with the test build's "test_report" command.
const ipc = window.__TARNWICK_IPC__;

function report(value) {
  return ipc.invoke("test_report", { line: JSON.stringify(value) });
}

ipc
  .listen("test-invoke", ({ payload }) => {
    ipc.invoke(payload.command, payload.args).then(
      (value) => report({ id: payload.id, ok: true, value }),
      (error) => report({ id: payload.id, ok: false, error }),
    );
  })
  .then(() => report({ id: 0, ok: true, value: ipc.label }));
