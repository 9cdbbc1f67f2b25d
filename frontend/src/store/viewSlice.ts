import { applyTheme } from "../theme";
import { kMaxToasts, kToastLifetimeMs, type StoreContext } from "./context";
import { writeShowHidden } from "./settings";
import type { ViewActions } from "./state";

// The window around the screens: theme, main screen, layout, dialogs and notices.
export function createViewSlice({ storage, root, setTimer, get, set }: StoreContext): ViewActions {
  let toastCounter = 0;

  return {
    setTheme(theme) {
      applyTheme(theme, storage, root ?? document.documentElement);
      set({ theme });
    },
    setActiveTab: (activeTab) => set({ activeTab }),
    setViewMode: (viewMode) => set({ viewMode }),
    setDragHovering: (dragHovering) => set({ dragHovering }),
    setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
    openUnlockModal: (unlockModalVolumeIndex) => set({ unlockModalVolumeIndex }),

    toggleShowHidden() {
      const showHidden = !get().showHidden;
      writeShowHidden(storage, showHidden);
      set({ showHidden });
    },

    pushToast(kind, text) {
      toastCounter += 1;
      const id = toastCounter;
      set({ toasts: [...get().toasts.slice(-(kMaxToasts - 1)), { id, kind, text }] });
      setTimer(() => get().dismissToast(id), kToastLifetimeMs);
    },
    dismissToast(id) {
      const toasts = get().toasts;
      if (toasts.some((toast) => toast.id === id)) set({ toasts: toasts.filter((toast) => toast.id !== id) });
    },
  };
}
