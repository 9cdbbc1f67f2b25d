import { errorText } from "../backend/shell";
import type { StoreContext } from "./context";
import type { ReportActions } from "./state";

// Snapshots, the space analysis and the integrity audit.
export function createReportSlice({ api, get, set, requests, notify, showFolder }: StoreContext): ReportActions {
  return {
    async loadSnapshots(index) {
      if (!api) return;
      const ticket = requests.begin("snapshots");
      try {
        const snapshots = await api.listSnapshots(index);
        if (ticket.current()) set({ snapshots });
      } catch {
        if (ticket.current()) set({ snapshots: [] });
      }
    },

    async activateSnapshot(name) {
      set({ activeSnapshot: name, currentPath: "/", searchResults: null, activeTab: "explorer" });
      await showFolder("/", true);
    },

    async runSpaceAnalysis() {
      if (!api) return;
      const { activeVolumeIndex, currentPath, activeSnapshot } = get();
      const ticket = requests.begin("space");
      set({ spaceLoading: true });
      try {
        const spaceReport = await api.analyzeSpace(activeVolumeIndex, currentPath, activeSnapshot);
        if (ticket.current()) set({ spaceReport });
      } catch (reason) {
        if (ticket.current()) notify("error", errorText(reason));
      } finally {
        if (ticket.latest()) set({ spaceLoading: false });
      }
    },

    async runIntegrityAudit() {
      if (!api) return;
      const ticket = requests.begin("integrity");
      set({ integrityLoading: true });
      try {
        const integrityReport = await api.verifyIntegrity();
        if (ticket.current()) set({ integrityReport });
      } catch (reason) {
        if (ticket.current()) notify("error", errorText(reason));
      } finally {
        if (ticket.latest()) set({ integrityLoading: false });
      }
    },
  };
}
