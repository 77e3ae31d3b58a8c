import { render } from "preact";
import { App } from "./app/App";
import { backend } from "./backend/backend";
import "./styles.css";

render(<App backend={backend} />, document.getElementById("root") as HTMLElement);
