import { GlyphFrame, LinkBadge } from "./GlyphFrame";
import { useGlyphId } from "./glyphId";

export type DiskKind = "external" | "image" | "internal";

export interface DiskGlyphProps {
  size?: number;
  kind?: string;
  linkBadge?: boolean;
  faded?: boolean;
}

interface DiskColours {
  top: [string, string];
  front: [string, string];
  light: string;
  outline: string;
}

const kDiskColours: Record<DiskKind, DiskColours> = {
  external: { top: ["#FBD28D", "#E39B3D"], front: ["#DC8522", "#A85C0B"], light: "#FEF08A", outline: "#FDE68A" },
  image: { top: ["#FFFFFF", "#DCEAF8"], front: ["#BFD6EC", "#8EAAC5"], light: "#38BDF8", outline: "#FFFFFF" },
  internal: { top: ["#F1F5F9", "#CBD5E1"], front: ["#94A3B8", "#64748B"], light: "#38BDF8", outline: "#E2E8F0" },
};

// Any kind other than the two named ones draws as an internal disk.
export function diskKind(kind: string | undefined): DiskKind {
  return kind === "external" || kind === "image" ? kind : "internal";
}

export function DiskGlyph({ size = 42, kind = "internal", linkBadge = false, faded = false }: DiskGlyphProps) {
  const id = useGlyphId("disk-");
  const resolved = diskKind(kind);
  const colours = kDiskColours[resolved];
  return (
    <GlyphFrame size={size} faded={faded} shadowId={`${id}-shadow`} glyph="disk" data={{ kind: resolved }}>
      <defs>
        <linearGradient id={`${id}-top`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={colours.top[0]} />
          <stop offset="100%" stopColor={colours.top[1]} />
        </linearGradient>
        <linearGradient id={`${id}-front`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={colours.front[0]} />
          <stop offset="100%" stopColor={colours.front[1]} />
        </linearGradient>
        <radialGradient id={`${id}-halo`}>
          <stop offset="0%" stopColor={colours.light} stopOpacity="0.7" />
          <stop offset="100%" stopColor={colours.light} stopOpacity="0" />
        </radialGradient>
      </defs>
      <path d="M12 20 Q13 16 17 16 H47 Q51 16 52 20 L56 32 H8 Z" fill={`url(#${id}-top)`} stroke={colours.outline} strokeWidth="1" />
      <rect x="8" y="32" width="48" height="16" rx="4" fill={`url(#${id}-front)`} stroke={colours.outline} strokeWidth="1" />
      <rect x="14" y="38.5" width="22" height="3" rx="1.5" fill="#0F172A" fillOpacity="0.55" />
      <circle cx="48" cy="40" r="6" fill={`url(#${id}-halo)`} />
      <circle cx="48" cy="40" r="2.2" fill={colours.light} />
      {linkBadge && <LinkBadge />}
    </GlyphFrame>
  );
}
