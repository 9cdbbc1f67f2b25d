import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Trash2 } from "lucide-react";
import { ModalDialog } from "../frame/ModalDialog";

export interface NameDialogState {
  open: boolean;
  name: string;
}

export interface DeleteTarget {
  paths: string[];
  label: string;
}

export interface ExplorerDialogsProps {
  mounted: boolean;
  newFolder: NameDialogState;
  setNewFolder: (state: NameDialogState) => void;
  newFile: NameDialogState;
  setNewFile: (state: NameDialogState) => void;
  renameTarget: string | null;
  renameDraft: string;
  setRenameDraft: (draft: string) => void;
  closeRename: () => void;
  deleteTarget: DeleteTarget | null;
  closeDelete: () => void;
  createFolder: (name: string) => Promise<boolean>;
  createFile: (name: string) => Promise<boolean>;
  rename: (path: string, name: string) => Promise<boolean>;
  remove: (paths: string[]) => Promise<boolean>;
}

interface NameDialogProps {
  formId: string;
  open: boolean;
  title: string;
  placeholder?: string;
  value: string;
  submitLabel: string;
  onChange: (value: string) => void;
  onClose: () => void;
  // Resolves whether the dialog may close.
  onSubmit: (trimmed: string) => Promise<boolean>;
}

// A dialog with one name field; Enter in the field submits, and a name of blanks cannot be.
function NameDialog({ formId, open, title, placeholder, value, submitLabel, onChange, onClose, onSubmit }: NameDialogProps) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const blank = value.trim() === "";
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (blank || busy) return;
    setBusy(true);
    const done = await onSubmit(value.trim());
    setBusy(false);
    if (done) onClose();
  };
  return (
    <ModalDialog
      open={open}
      title={title}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="vd-btn" onClick={onClose}>
            {t("actions.cancel")}
          </button>
          <button type="submit" form={formId} className="vd-btn primary" disabled={blank || busy}>
            {submitLabel}
          </button>
        </>
      }
    >
      <form id={formId} onSubmit={(event) => void submit(event)}>
        <input
          className="vd-input vd-field"
          data-autofocus
          aria-label={title}
          placeholder={placeholder}
          value={value}
          onChange={(event) => onChange(event.target.value)}
        />
      </form>
    </ModalDialog>
  );
}

export function ExplorerDialogs(props: ExplorerDialogsProps) {
  const { t } = useTranslation();
  const { newFolder, newFile, deleteTarget } = props;
  const [deleting, setDeleting] = useState(false);
  return (
    <>
      <NameDialog
        formId="vd-mkdir-form"
        open={newFolder.open}
        title={t("finder.newFolder")}
        placeholder={t("finder.folderNamePlaceholder")}
        value={newFolder.name}
        submitLabel={t("finder.create")}
        onChange={(name) => props.setNewFolder({ open: true, name })}
        onClose={() => props.setNewFolder({ open: false, name: newFolder.name })}
        onSubmit={props.createFolder}
      />
      <NameDialog
        formId="vd-mkfile-form"
        open={newFile.open}
        title={t("finder.newFile")}
        placeholder={t("finder.fileNamePlaceholder")}
        value={newFile.name}
        submitLabel={t("finder.create")}
        onChange={(name) => props.setNewFile({ open: true, name })}
        onClose={() => props.setNewFile({ open: false, name: newFile.name })}
        onSubmit={props.createFile}
      />
      <NameDialog
        formId="vd-rename-form"
        open={props.renameTarget !== null}
        title={t("finder.rename")}
        value={props.renameDraft}
        submitLabel={t("finder.save")}
        onChange={props.setRenameDraft}
        onClose={props.closeRename}
        onSubmit={(name) => props.rename(props.renameTarget ?? "", name)}
      />
      <ModalDialog
        open={deleteTarget !== null}
        title={t("finder.deleteTitle")}
        onClose={props.closeDelete}
        footer={
          <>
            <button type="button" className="vd-btn" data-autofocus onClick={props.closeDelete}>
              {t("actions.cancel")}
            </button>
            <button
              type="button"
              className="vd-btn danger"
              disabled={deleting}
              onClick={async () => {
                if (!deleteTarget) return;
                setDeleting(true);
                const done = await props.remove(deleteTarget.paths);
                setDeleting(false);
                if (done) props.closeDelete();
              }}
            >
              <Trash2 size={14} aria-hidden="true" />
              {t("finder.delete")}
            </button>
          </>
        }
      >
        <p>
          {t(props.mounted ? "finder.deleteConfirmNative" : "finder.deleteConfirmOverlay", { name: deleteTarget?.label ?? "" })}
        </p>
      </ModalDialog>
    </>
  );
}
