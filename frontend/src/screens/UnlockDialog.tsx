import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Lock } from "lucide-react";
import { ModalDialog } from "../frame/ModalDialog";
import { useAppStore, useStoreApi } from "../store";

export function UnlockDialog() {
  const { t } = useTranslation();
  const store = useStoreApi();
  const index = useAppStore((s) => s.unlockModalVolumeIndex);
  const name = useAppStore((s) =>
    s.unlockModalVolumeIndex === null ? "" : (s.source?.container.volumes[s.unlockModalVolumeIndex]?.name ?? `Volume #${s.unlockModalVolumeIndex}`),
  );
  const [passphrase, setPassphrase] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (index === null || passphrase === "" || busy) return;
    setBusy(true);
    const unlocked = await store.getState().unlockVolume(index, passphrase);
    setBusy(false);
    if (unlocked) setPassphrase("");
  };

  const close = () => {
    setPassphrase("");
    if (store.getState().unlockModalVolumeIndex !== null) store.getState().openUnlockModal(null);
  };

  return (
    <ModalDialog
      open={index !== null}
      title={t("unlock.title")}
      onClose={close}
      footer={
        <>
          <button type="button" className="vd-btn" onClick={close}>
            {t("actions.cancel")}
          </button>
          <button type="submit" form="vd-unlock-form" className="vd-btn primary" disabled={busy || passphrase === ""}>
            <Lock size={14} aria-hidden="true" />
            {busy ? t("unlock.unlocking") : t("unlock.submit")}
          </button>
        </>
      }
    >
      <p className="vd-muted">{t("unlock.subtitle", { volume: name })}</p>
      <form id="vd-unlock-form" onSubmit={(event) => void submit(event)}>
        <input
          type="password"
          className="vd-input vd-field"
          data-autofocus
          autoComplete="off"
          aria-label={t("unlock.placeholder")}
          placeholder={t("unlock.placeholder")}
          value={passphrase}
          onChange={(event) => setPassphrase(event.target.value)}
        />
      </form>
    </ModalDialog>
  );
}
