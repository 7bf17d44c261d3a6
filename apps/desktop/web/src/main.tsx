import { render } from "preact";

// The page's views land here; until then the window shows an empty shell.
function App() {
  return <main id="shell" />;
}

render(<App />, document.getElementById("app")!);
