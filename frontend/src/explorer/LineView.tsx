import { useLayoutEffect, useMemo, useRef, useState } from "react";

// Lines of a long text are drawn a window at a time: only the lines in sight (and a margin) are in
// the page, over a spacer as tall as all of them, so a preview of megabytes draws at once.
export const kLineHeight = 18;
const kWholeLines = 2000;
const kWholeChars = 200_000;
const kMargin = 60;

export interface LineViewProps {
  className: string;
  text?: string;
  lines?: readonly string[];
}

// A text (or its lines) in a code box: small ones whole, long ones a window at a time.
export function LineView({ className, text, lines }: LineViewProps) {
  const all = useMemo(() => lines ?? (text ?? "").split("\n"), [text, lines]);
  const length = text?.length ?? all.reduce((sum, line) => sum + line.length + 1, 0);
  if (all.length <= kWholeLines && length <= kWholeChars) return <pre className={className}>{text ?? all.join("\n")}</pre>;
  return <LongLines className={className} lines={all} />;
}

function LongLines({ className, lines }: { className: string; lines: readonly string[] }) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(480);
  const widest = useMemo(() => lines.reduce((most, line) => Math.max(most, line.length), 0), [lines]);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.scrollTop = 0;
    setTop(0);
    if (element.clientHeight > 0) setHeight(element.clientHeight);
  }, [lines]);

  const first = Math.max(0, Math.floor(top / kLineHeight) - kMargin);
  const last = Math.min(lines.length, Math.ceil((top + height) / kLineHeight) + kMargin);
  return (
    <div
      ref={box}
      className={`${className} vd-long-lines`}
      tabIndex={0}
      onScroll={(event) => setTop(event.currentTarget.scrollTop)}
    >
      <div className="vd-long-lines-space" style={{ height: lines.length * kLineHeight, minWidth: `${widest}ch` }}>
        <pre className="vd-long-lines-window" style={{ top: first * kLineHeight }}>
          {lines.slice(first, last).join("\n")}
        </pre>
      </div>
    </div>
  );
}
