import { useSyncExternalStore } from "react";

// The notice holders of the open modal dialogs, topmost last. An open modal dialog sits in the top
// layer above its backdrop, so the window's notices are drawn inside the topmost one to stay readable.
let holders: readonly HTMLElement[] = [];
const listeners = new Set<() => void>();

function changed(next: readonly HTMLElement[]) {
  holders = next;
  for (const listener of listeners) listener();
}

export function raiseNoticeHolder(holder: HTMLElement) {
  changed([...holders.filter((item) => item !== holder), holder]);
}

export function dropNoticeHolder(holder: HTMLElement) {
  if (holders.includes(holder)) changed(holders.filter((item) => item !== holder));
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

const topHolder = () => holders[holders.length - 1] ?? null;

export function useTopNoticeHolder(): HTMLElement | null {
  return useSyncExternalStore(subscribe, topHolder, topHolder);
}
