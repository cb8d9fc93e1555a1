import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./app/App";
import { watchIdleMotion } from "./lib/idleMotion";

watchIdleMotion();

// The first render runs to its end here, while the script is evaluated, and a render done this way
// runs its effects straight after the commit: the first screen's calls to the core go out at once,
// instead of after a render cut into time slices that wait behind the page's load, layout and font
// requests.
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
