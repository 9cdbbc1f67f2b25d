import { errorText } from "../backend/shell";
import type { StoreContext } from "./context";
import type { DriveActions } from "./state";

// Virtual drives, ejecting disks, cloning the source and the portable kit.
export function createDriveSlice({ api, get, set, notify }: StoreContext): DriveActions {
  return {
    async refreshWebDav() {
      if (!api) return;
      try {
        set({ webdavDrives: await api.listWebDav() });
      } catch (reason) {
        notify("error", errorText(reason));
      }
    },

    async startWebDav(volumeIndex, snapshot, port, requireAuth) {
      if (!api) return;
      try {
        const { info, token } = await api.startWebDav(volumeIndex, snapshot, port, requireAuth);
        set((state) => ({
          webdavDrives: [...state.webdavDrives, info],
          webdavTokens: { ...state.webdavTokens, [info.id]: token },
        }));
        notify("success", `WebDAV Virtual Drive: ${info.url}`);
      } catch (reason) {
        notify("error", errorText(reason));
      }
    },

    async stopWebDav(id) {
      if (!api) return;
      await api.stopWebDav(id);
      set((state) => {
        const webdavTokens = { ...state.webdavTokens };
        delete webdavTokens[id];
        return { webdavDrives: state.webdavDrives.filter((drive) => drive.id !== id), webdavTokens };
      });
      notify("info", "Virtual Drive stopped");
    },

    async attachWebDavOs(url, driveOrMountpoint = null, username = null, token = null) {
      if (!api) return;
      try {
        const result = await api.attachWebDavOs(url, driveOrMountpoint, username, token);
        notify("success", result.message);
      } catch (reason) {
        notify("warning", errorText(reason));
      }
    },

    async ejectDisk(devicePath) {
      if (!api) return;
      let text: string;
      try {
        text = await api.safeEjectDisk(devicePath);
      } catch (reason) {
        notify("error", errorText(reason));
        return;
      }
      notify("success", text || `Ejected ${devicePath}`);
      await get().refreshDisks();
    },

    async cloneSourceToImg(sourcePath, verifySha256) {
      if (!api) return;
      try {
        const destination = await api.pickSaveImagePath("apfs-backup.img");
        if (!destination) return;
        set({ busyMessage: destination });
        const report = await api.cloneImage(sourcePath, destination, verifySha256);
        const digest = report.sha256 ? ` · SHA-256 ${report.sha256.slice(0, 12)}…` : "";
        notify("success", `Cloned → ${report.destinationPath}${digest}`);
      } catch (reason) {
        notify("error", errorText(reason));
      } finally {
        set({ busyMessage: null });
      }
    },

    async generatePortableKit() {
      if (!api) return;
      try {
        const folder = await api.pickSparsebundleOrFolder();
        if (!folder) return;
        const files = await api.createPortableKit(folder);
        notify("success", `Portable Kit created (${files.length} files) in ${folder}`);
      } catch (reason) {
        notify("error", errorText(reason));
      }
    },
  };
}
