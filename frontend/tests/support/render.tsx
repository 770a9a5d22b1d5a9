import { render, type ComponentChild } from "preact";

export function renderToString(node: ComponentChild): string {
  const host = document.createElement("div");
  render(<>{node}</>, host);
  const html = host.innerHTML;
  render(null, host);
  return html;
}
