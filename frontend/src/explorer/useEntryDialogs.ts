import { useMemo, useState } from "react";
import type { FileEntry } from "../backend/types";
import type { DeleteTarget, NameDialogState } from "./ExplorerDialogs";

export const kNewFileName = "not.txt";

export interface EntryDialogs {
  newFolder: NameDialogState;
  setNewFolder: (state: NameDialogState) => void;
  newFile: NameDialogState;
  setNewFile: (state: NameDialogState) => void;
  renameTarget: string | null;
  renameDraft: string;
  setRenameDraft: (draft: string) => void;
  deleteTarget: DeleteTarget | null;
  setDeleteTarget: (target: DeleteTarget | null) => void;
  // Openers, the same functions for the life of the explorer.
  open: {
    newFolder(): void;
    newFile(): void;
    rename(entry: FileEntry): void;
    closeRename(): void;
    remove(paths: string[], label: string): void;
  };
}

// The open state and the texts of the explorer's four entry dialogs.
export function useEntryDialogs(): EntryDialogs {
  const [newFolder, setNewFolder] = useState<NameDialogState>({ open: false, name: "" });
  const [newFile, setNewFile] = useState<NameDialogState>({ open: false, name: "" });
  const [renameTarget, setRenameTarget] = useState<string | null>(null);
  const [renameDraft, setRenameDraft] = useState("");
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);
  const open = useMemo(
    () => ({
      newFolder: () => setNewFolder({ open: true, name: "" }),
      newFile: () => setNewFile({ open: true, name: kNewFileName }),
      rename(entry: FileEntry) {
        setRenameTarget(entry.path);
        setRenameDraft(entry.name);
      },
      closeRename: () => setRenameTarget(null),
      remove: (paths: string[], label: string) => setDeleteTarget({ paths, label }),
    }),
    [],
  );
  return { newFolder, setNewFolder, newFile, setNewFile, renameTarget, renameDraft, setRenameDraft, deleteTarget, setDeleteTarget, open };
}
