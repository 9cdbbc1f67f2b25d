import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// Each test draws on an empty page.
afterEach(() => cleanup());

// The parts of the native modal dialog element that jsdom lacks, as the web view provides them:
// showModal opens it, close closes it once and reports "close".
if (typeof HTMLDialogElement !== "undefined" && typeof HTMLDialogElement.prototype.showModal !== "function") {
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement, value?: string) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    if (value !== undefined) this.returnValue = value;
    this.dispatchEvent(new Event("close"));
  };
}

// The web view's own style hides a closed dialog; jsdom's does not. (Tests of plain logic run
// without a page.)
if (typeof document !== "undefined") {
  const hideClosedDialogs = document.createElement("style");
  hideClosedDialogs.textContent = "dialog:not([open]) { display: none; }";
  document.head.append(hideClosedDialogs);
}
