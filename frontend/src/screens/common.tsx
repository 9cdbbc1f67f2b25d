import { useEffect, useRef, useState, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import type { DiskDiscoveryReport, PhysicalDiskInfo } from "../backend/types";

// A card of a secondary screen: a 16 px icon, the title as a second-level heading, buttons on the right.
export function Card({ icon: Icon, title, actions, children }: { icon: LucideIcon; title: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  return (
    <section className="vd-card">
      <div className="vd-card-header">
        <div className="vd-row">
          <Icon size={16} aria-hidden="true" />
          <h2 className="vd-card-title">{title}</h2>
        </div>
        {actions && <div className="vd-row">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

export function physicalDisks(report: DiskDiscoveryReport | null): PhysicalDiskInfo[] {
  return (report?.disks ?? []).filter((disk) => !disk.isDiskImage && !disk.isSynthesized);
}

export function virtualDisks(report: DiskDiscoveryReport | null): PhysicalDiskInfo[] {
  return (report?.disks ?? []).filter((disk) => disk.isDiskImage || disk.isSynthesized);
}

export function diskName(disk: PhysicalDiskInfo): string {
  if (disk.primaryVolumeName) return `${disk.primaryVolumeName} — ${disk.model}`;
  return disk.model || disk.identifier;
}

export const kCopiedMarkMs = 1800;

// Copies text with the web view's clipboard and marks the pressed button for a while; a later copy
// moves the mark, and the earlier timer then leaves it alone. A refused write marks nothing.
export function useCopyMark() {
  const [marked, setMarked] = useState<string | null>(null);
  const latest = useRef<string | null>(null);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);
  const copy = async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    latest.current = key;
    setMarked(key);
    timers.current.push(
      window.setTimeout(() => {
        if (latest.current === key) {
          latest.current = null;
          setMarked(null);
        }
      }, kCopiedMarkMs),
    );
  };
  return { marked, copy };
}
