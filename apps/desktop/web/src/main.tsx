import { render } from "preact";
import { commandKey } from "./foundation/commandKey";
import { SurfaceRouter } from "./foundation/SurfaceRouter";
import "./styles/app.css";

const root = document.getElementById("root");
if (!root) throw new Error("Application root is missing.");
commandKey.follow(window);
render(<SurfaceRouter />, root);
