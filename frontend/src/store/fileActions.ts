import type { StoreApi } from "zustand/vanilla";
import type { BackendApi } from "../backend/api";
import { errorText } from "../backend/shell";
import type { WriteActionResult } from "../backend/types";
import { childPath } from "../format/format";
import type { Requests } from "./requests";
import type { AppState, FileActions, ToastKind } from "./state";

export interface FileActionContext {
  api: BackendApi | null;
  get: StoreApi<AppState>["getState"];
  set: StoreApi<AppState>["setState"];
  requests: Requests;
  notify: (kind: ToastKind, text: string) => void;
}

const kNative = "native-rw";

function shaSuffix(sha256: string | null, separator: string): string {
  return sha256 ? `${separator}${sha256.slice(0, 12)}…` : "";
}

// The actions that change files or copy them out. Each reads the volume and folder once when it
// starts; its follow-up steps (taking the overlay summary, listing the folder again) are skipped
// when the source has been replaced meanwhile, since they would describe the new source wrongly.
export function createFileActions({ api, get, set, requests, notify }: FileActionContext): FileActions {
  const start = () => {
    const { activeVolumeIndex: volume, currentPath: folder } = get();
    return { volume, folder, sameSource: requests.sourceStamp() };
  };

  const takeOverlay = (reply: WriteActionResult, sameSource: () => boolean) => {
    if (reply.overlay !== null && sameSource()) set({ overlay: reply.overlay });
  };

  const relist = async (folder: string, push: boolean, sameSource: () => boolean) => {
    if (sameSource()) await get().navigateTo(folder, push);
  };

  // Runs an action with a busy text, reporting a failure as an error notice; resolves whether it succeeded.
  const run = async (busy: string | null, body: () => Promise<void>): Promise<boolean> => {
    if (busy !== null) set({ busyMessage: busy });
    try {
      await body();
      return true;
    } catch (reason) {
      notify("error", errorText(reason));
      return false;
    } finally {
      if (busy !== null) set({ busyMessage: null });
    }
  };

  const reselect = async (path: string) => {
    const entry = get().entries.find((item) => item.path === path);
    if (entry) await get().selectFileEntry(entry);
    return entry;
  };

  return {
    async pasteClipboard() {
      const clipboard = get().clipboard;
      if (!api || !clipboard || clipboard.paths.length === 0) return;
      const { volume, folder, sameSource } = start();
      await run(`${clipboard.paths.length} öğe işleniyor...`, async () => {
        const reply = await api.transferEntries(volume, clipboard.paths, folder, clipboard.mode);
        takeOverlay(reply, sameSource);
        if (clipboard.mode === "move" && sameSource()) set({ clipboard: null });
        await relist(folder, false, sameSource);
        const verb = clipboard.mode === "move" ? "taşındı" : "kopyalandı";
        notify("success", `${reply.count} öğe ${verb} → ${folder}`);
      });
    },

    async duplicateItems(paths) {
      if (!api || paths.length === 0) return;
      const { volume, folder, sameSource } = start();
      await run(null, async () => {
        const reply = await api.transferEntries(volume, paths, folder, "duplicate");
        takeOverlay(reply, sameSource);
        await relist(folder, false, sameSource);
        notify("success", `${reply.count} öğe çoğaltıldı`);
      });
    },

    async openInOs(path, revealOnly) {
      if (!api) return;
      try {
        await api.openEntryInOs(get().activeVolumeIndex, path, revealOnly);
      } catch (reason) {
        notify("warning", errorText(reason));
      }
    },

    async exportItem(path, verifySha256) {
      if (!api) return;
      const { volume } = start();
      const snapshot = get().activeSnapshot;
      await run(null, async () => {
        const destDir = await api.pickSparsebundleOrFolder();
        if (!destDir) return;
        set({ busyMessage: path });
        try {
          const report = await api.exportPath(volume, path, destDir, verifySha256, snapshot);
          notify("success", `${report.filesExported} file(s) → ${report.destination}${shaSuffix(report.sha256, " · SHA-256: ")}`);
        } finally {
          set({ busyMessage: null });
        }
      });
    },

    async exportMultipleItems(paths, verifySha256) {
      if (!api || paths.length === 0) return;
      const { volume } = start();
      const snapshot = get().activeSnapshot;
      await run(null, async () => {
        const destDir = await api.pickSparsebundleOrFolder();
        if (!destDir) return;
        set({ busyMessage: `${paths.length} öğe dışa aktarılıyor...` });
        try {
          let total = 0;
          // One command at a time, in list order; the first failure ends the run.
          for (const path of paths) total += (await api.exportPath(volume, path, destDir, verifySha256, snapshot)).filesExported;
          notify("success", `${total} dosya → ${destDir}`);
        } finally {
          set({ busyMessage: null });
        }
      });
    },

    async createFolder(name) {
      if (!api) return false;
      const { volume, folder, sameSource } = start();
      return run(null, async () => {
        const reply = await api.createFolder(volume, folder, name);
        takeOverlay(reply, sameSource);
        await relist(folder, false, sameSource);
        notify(
          "success",
          reply.mode === kNative ? `Klasör oluşturuldu: ${reply.affectedPath}` : `Taslak (Overlay) klasör: ${reply.affectedPath}`,
        );
      });
    },

    async createNewTextFile(name, content = "") {
      if (!api) return false;
      const { volume, folder, sameSource } = start();
      // Saving at an existing name would overwrite that file: refuse it, matching names the way
      // the volume does.
      const caseInsensitive = get().source?.container.volumes[volume]?.isCaseInsensitive ?? false;
      const fold = (text: string) => (caseInsensitive ? text.toLowerCase() : text);
      if (get().entries.some((entry) => fold(entry.name) === fold(name))) {
        notify("error", `Bu adla bir öğe zaten var: ${name}`);
        return false;
      }
      return run(null, async () => {
        const reply = await api.saveTextFile(volume, childPath(folder, name), content);
        takeOverlay(reply, sameSource);
        await relist(folder, false, sameSource);
        if (sameSource()) {
          const entry = get().entries.find((item) => item.path === reply.affectedPath);
          if (entry) {
            set({ autoEditPath: entry.path });
            await get().selectFileEntry(entry);
          }
        }
        notify("success", `Dosya oluşturuldu: ${reply.affectedPath}`);
      });
    },

    async importHostPaths(hostPaths) {
      if (!api || hostPaths.length === 0) return;
      const { volume, folder, sameSource } = start();
      await run(`${hostPaths.length} öğe kopyalanıyor...`, async () => {
        const reply = await api.importFiles(volume, folder, hostPaths);
        takeOverlay(reply, sameSource);
        await relist(folder, true, sameSource);
        notify(
          "success",
          reply.mode === kNative
            ? `${reply.count} öğe diske eklendi (${folder})`
            : `${reply.count} öğe Güvenli Taslak Katmanına (Overlay) eklendi`,
        );
      });
    },

    async pickAndImportFiles() {
      if (!api) return;
      let paths: string[];
      try {
        paths = await api.pickFilesToUpload();
      } catch (reason) {
        notify("error", errorText(reason));
        return;
      }
      if (paths.length > 0) await get().importHostPaths(paths);
    },

    async saveTextContent(path, content) {
      if (!api) return false;
      const { volume, folder, sameSource } = start();
      return run(null, async () => {
        const reply = await api.saveTextFile(volume, path, content);
        takeOverlay(reply, sameSource);
        await relist(folder, true, sameSource);
        if (sameSource()) await reselect(path);
        notify("success", reply.mode === kNative ? `Kaydedildi: ${path}` : `Taslak (Overlay) kaydedildi: ${path}`);
      });
    },

    async renameItem(oldPath, newName) {
      if (!api) return false;
      const { volume, folder, sameSource } = start();
      return run(null, async () => {
        const reply = await api.renameEntry(volume, oldPath, newName);
        takeOverlay(reply, sameSource);
        await relist(folder, true, sameSource);
        notify("success", `Ad değiştirildi → ${reply.affectedPath}`);
      });
    },

    async deleteItem(path) {
      if (!api) return false;
      const { volume, folder, sameSource } = start();
      return run(null, async () => {
        const reply = await api.deleteEntry(volume, path);
        takeOverlay(reply, sameSource);
        await relist(folder, false, sameSource);
        notify("info", reply.mode === kNative ? `Silindi: ${path}` : `Taslak görünümünden kaldırıldı: ${path}`);
      });
    },

    async deleteMultipleItems(paths) {
      if (!api || paths.length === 0) return false;
      const { volume, folder, sameSource } = start();
      return run(`${paths.length} öğe siliniyor...`, async () => {
        let lastMode = "";
        for (const path of paths) {
          const reply = await api.deleteEntry(volume, path);
          takeOverlay(reply, sameSource);
          lastMode = reply.mode;
        }
        await relist(folder, false, sameSource);
        notify("info", lastMode === kNative ? `${paths.length} öğe silindi` : `${paths.length} öğe taslaktan kaldırıldı`);
      });
    },

    async applyOverlayToFolder() {
      if (!api) return;
      await run(null, async () => {
        const destDir = await api.pickSparsebundleOrFolder();
        if (!destDir) return;
        const applied = await api.applyOverlayToDir(destDir);
        notify("success", `${applied} taslak değişiklik → ${destDir} konumuna uygulandı`);
      });
    },

    async discardOverlay() {
      if (!api) return;
      await api.clearOverlay();
      set({ overlay: null });
      await get().navigateTo(get().currentPath);
      notify("info", "Taslak (Overlay) değişiklikleri temizlendi");
    },
  };
}
