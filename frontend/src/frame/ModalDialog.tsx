import { useEffect, useId, useLayoutEffect, useRef, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { dropNoticeHolder, raiseNoticeHolder } from "./dialogLayer";

export interface ModalDialogProps {
  open: boolean;
  title: string;
  // Called whenever the dialog closes, for whatever reason.
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
}

const kFocusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// Where the web view closes a modal dialog by itself on a press outside it.
function hasNativeLightDismiss(): boolean {
  return typeof HTMLDialogElement !== "undefined" && "closedBy" in HTMLDialogElement.prototype;
}

function outside(dialog: HTMLElement, x: number, y: number): boolean {
  const box = dialog.getBoundingClientRect();
  return x < box.left || x > box.right || y < box.top || y > box.bottom;
}

// The dialog frame of every dialog of the page: the native modal dialog element, which keeps the
// rest of the page inert while open. The element that opened it gets the focus back when it closes,
// Tab stays inside, and the element marked data-autofocus (else the first control) takes the focus.
export function ModalDialog({ open, title, onClose, children, footer }: ModalDialogProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const returnFocus = useRef<HTMLElement | null>(null);
  const pressedOutside = useRef(false);
  const notices = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      dialog.showModal();
      raiseNoticeHolder(notices.current!);
      const first = dialog.querySelector<HTMLElement>("[data-autofocus]") ?? dialog.querySelector<HTMLElement>(`.vd-dialog-body ${kFocusable}, .vd-dialog-footer ${kFocusable}`);
      (first ?? dialog.querySelector<HTMLElement>(kFocusable))?.focus();
    } else if (!open && dialog.open) {
      dropNoticeHolder(notices.current!);
      dialog.close();
    }
  }, [open]);

  useEffect(() => {
    const holder = notices.current!;
    return () => dropNoticeHolder(holder);
  }, []);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const closed = () => {
      dropNoticeHolder(notices.current!);
      dialog.returnValue = "";
      const back = returnFocus.current;
      returnFocus.current = null;
      if (back && back.isConnected) back.focus();
      onCloseRef.current();
    };
    dialog.addEventListener("close", closed);
    return () => dialog.removeEventListener("close", closed);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    const dialog = ref.current!;
    if (event.key === "Escape") {
      event.preventDefault();
      dialog.close();
      return;
    }
    if (event.key !== "Tab") return;
    const items = [...dialog.querySelectorAll<HTMLElement>(kFocusable)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const onPointerDown = (event: PointerEvent<HTMLDialogElement>) => {
    // A press on a notice drawn inside the dialog dismisses the notice, not the dialog.
    const onNotice = event.target instanceof Element && notices.current!.contains(event.target);
    pressedOutside.current = !onNotice && !hasNativeLightDismiss() && outside(ref.current!, event.clientX, event.clientY);
  };
  const onPointerUp = (event: PointerEvent<HTMLDialogElement>) => {
    const dialog = ref.current!;
    if (pressedOutside.current && outside(dialog, event.clientX, event.clientY) && dialog.open) dialog.close();
    pressedOutside.current = false;
  };

  return (
    <dialog
      ref={ref}
      className="vd-dialog"
      aria-labelledby={titleId}
      {...{ closedby: "any" }}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
    >
      {open && (
        <>
          <header className="vd-dialog-header vd-card-header">
            <h1 id={titleId} className="vd-card-title">
              {title}
            </h1>
            <button
              type="button"
              className="vd-btn icon sm"
              aria-label={t("actions.close")}
              title={t("actions.close")}
              onClick={() => ref.current?.close()}
            >
              <X size={15} aria-hidden="true" />
            </button>
          </header>
          <div className="vd-dialog-body">{children}</div>
          {footer && <footer className="vd-dialog-footer">{footer}</footer>}
        </>
      )}
      <div ref={notices} className="vd-dialog-notices" />
    </dialog>
  );
}
