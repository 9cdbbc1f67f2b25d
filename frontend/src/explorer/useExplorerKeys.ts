import { useEffect, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { FileEntry } from "../backend/types";
import { isCmd } from "../frame/keys";
import { useStoreApi } from "../store";
import { kScrollStep, targetPaths, type Paging } from "./model";
import type { EntryDialogs } from "./useEntryDialogs";

// What the key handler needs of the explorer, read at the moment of the key.
export interface ExplorerNow {
  visible: FileEntry[];
  live: boolean;
  mounted: boolean;
  key: string;
  limit: number;
}

export interface ExplorerKeysOptions {
  now: RefObject<ExplorerNow>;
  region: RefObject<HTMLDivElement | null>;
  setPaging: (paging: Paging) => void;
  openEntry: (entry: FileEntry) => void;
  dialogs: EntryDialogs["open"];
}

function ignoresKeys(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, dialog, .vd-ctx-menu")) return true;
  // Enter on a focused button presses that button; it does not also open the selected entry.
  return key === "Enter" && target.closest("button, a") !== null;
}

// The explorer's keyboard shortcuts: one key handler on the window while the explorer is shown.
export function useExplorerKeys({ now, region, setPaging, openEntry, dialogs }: ExplorerKeysOptions) {
  const { t } = useTranslation();
  const store = useStoreApi();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (ignoresKeys(event.target, event.key)) return;
      const state = store.getState();
      const { visible: list, live } = now.current;
      const cmd = isCmd(event);
      const letter = event.key.toLowerCase();
      const act = (effect: () => void) => {
        event.preventDefault();
        effect();
      };
      const targets = () => targetPaths(state.selectedPaths, state.selectedEntry);

      if (cmd && event.shiftKey && (event.key === "." || event.key === ">" || event.code === "Period"))
        return act(() => state.toggleShowHidden());
      if (cmd && letter === "r") return act(() => void state.refreshCurrentDir());
      if (cmd && event.key === "[") return act(() => void state.goBack());
      if (cmd && event.key === "]") return act(() => void state.goForward());
      if (cmd && letter === "a") return act(() => state.selectAllPaths(list.map((entry) => entry.path)));
      if ((event.key === "ArrowDown" || event.key === "ArrowUp") && list.length > 0) {
        return act(() => {
          const position = state.selectedEntry ? list.findIndex((entry) => entry.path === state.selectedEntry!.path) : -1;
          const next =
            event.key === "ArrowDown" ? Math.min(list.length - 1, position + 1) : position < 0 ? 0 : Math.max(0, position - 1);
          const { key: page, limit: drawn } = now.current;
          if (next >= drawn) setPaging({ key: page, limit: Math.min(list.length, next + kScrollStep) });
          void state.selectFileEntry(list[next]);
          // Keep the entry reached by the keyboard in sight once it is drawn.
          const path = list[next].path;
          requestAnimationFrame(() => {
            const items = region.current?.querySelectorAll<HTMLElement>("[data-path]") ?? [];
            for (const item of items) if (item.dataset.path === path) item.scrollIntoView?.({ block: "nearest" });
          });
        });
      }
      if (event.key === "Enter" && state.selectedEntry) return act(() => openEntry(state.selectedEntry!));
      if (!live) return;
      if (event.key === "F2" && state.selectedEntry) return act(() => dialogs.rename(state.selectedEntry!));
      if (cmd && event.shiftKey && letter === "n") return act(() => dialogs.newFolder());
      if (cmd && letter === "c" && targets().length > 0) return act(() => state.setClipboard({ mode: "copy", paths: targets() }));
      if (cmd && letter === "x" && targets().length > 0) return act(() => state.setClipboard({ mode: "move", paths: targets() }));
      if (cmd && letter === "v" && (state.clipboard?.paths.length ?? 0) > 0) return act(() => void state.pasteClipboard());
      if (cmd && letter === "d" && targets().length > 0) return act(() => void state.duplicateItems(targets()));
      if ((event.key === "Delete" || (cmd && event.key === "Backspace")) && targets().length > 0) {
        return act(() => {
          const paths = targets();
          const label =
            paths.length > 1 ? t("finder.selectedCount", { count: paths.length }) : (state.selectedEntry?.name ?? paths[0]);
          dialogs.remove(paths, label);
        });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store, t, now, region, setPaging, openEntry, dialogs]);
}
