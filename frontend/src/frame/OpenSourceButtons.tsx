import { useTranslation } from "react-i18next";
import { Archive, HardDrive } from "lucide-react";
import { useStoreApi } from "../store";

// The two ways to pick a source, offered by the title bar and the welcome screen alike.
export function OpenSourceButtons() {
  const { t } = useTranslation();
  const store = useStoreApi();
  return (
    <>
      <button type="button" className="vd-btn primary" onClick={() => void store.getState().openImageDialog()}>
        <HardDrive size={15} aria-hidden="true" />
        {t("actions.openImage")}
      </button>
      <button type="button" className="vd-btn" onClick={() => void store.getState().openBundleDialog()}>
        <Archive size={15} aria-hidden="true" />
        {t("actions.openBundle")}
      </button>
    </>
  );
}
