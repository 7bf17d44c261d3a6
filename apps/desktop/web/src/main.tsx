import { render } from "preact";
import { SurfaceRouter } from "./foundation/SurfaceRouter";
import "./styles/app.css";

const root = document.getElementById("root");
if (!root) throw new Error("Application root is missing.");
render(<SurfaceRouter />, root);
