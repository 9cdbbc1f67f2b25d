import { memo } from "react";
import { folderMark, type FolderMark } from "../entries/nameRules";
import { GlyphFrame, kShadowMinSize } from "./GlyphFrame";
import { useGlyphId } from "./glyphId";

export interface FolderGlyphProps {
  size?: number;
  name?: string;
  faded?: boolean;
}

const kMarkColour = "#0C569C";

function Mark({ mark }: { mark: FolderMark }) {
  const common = { stroke: kMarkColour, strokeWidth: 2.2, fill: "none", strokeLinecap: "round" as const };
  switch (mark) {
    case "applications":
      return (
        <g fill={kMarkColour}>
          <rect x="25" y="31" width="6" height="6" rx="1.5" />
          <rect x="33" y="31" width="6" height="6" rx="1.5" />
          <rect x="25" y="39" width="6" height="6" rx="1.5" />
          <rect x="33" y="39" width="6" height="6" rx="1.5" />
        </g>
      );
    case "desktop":
      return (
        <g {...common}>
          <rect x="23" y="31" width="18" height="12" rx="1.5" />
          <path d="M32 43 V47 M27 47 H37" />
        </g>
      );
    case "documents":
      return <path {...common} d="M26 30 H34 L39 35 V47 H26 Z M34 30 V35 H39" strokeLinejoin="round" />;
    case "downloads":
      return (
        <g {...common}>
          <circle cx="32" cy="39" r="8" />
          <path d="M32 34 V43 M28.5 39.5 L32 43 L35.5 39.5" />
        </g>
      );
    case "pictures":
      return (
        <g {...common} strokeLinejoin="round">
          <rect x="23" y="31" width="18" height="15" rx="2" />
          <path d="M24 44 L30 37 L34 41 L36 39 L40 44" />
        </g>
      );
    case "movies":
      return (
        <g {...common}>
          <rect x="23" y="31" width="18" height="15" rx="2" />
          <path d="M30 35 L36 38.5 L30 42 Z" fill={kMarkColour} stroke="none" />
        </g>
      );
    case "music":
      return (
        <g {...common}>
          <path d="M29 44 V32 L39 30 V42" />
          <circle cx="27" cy="44" r="2.5" fill={kMarkColour} />
          <circle cx="37" cy="42" r="2.5" fill={kMarkColour} />
        </g>
      );
    case "users":
      return (
        <g {...common}>
          <circle cx="32" cy="35" r="4" />
          <path d="M24 47 C24 41 40 41 40 47" />
        </g>
      );
    case "system":
      return (
        <g {...common}>
          <circle cx="32" cy="39" r="3.5" />
          <circle cx="32" cy="39" r="8" strokeDasharray="3 2.5" />
        </g>
      );
  }
}

// Drawn again only when its own drawing changes: a listing re-sorted or paged keeps most of them.
export const FolderGlyph = memo(function FolderGlyph({ size = 56, name = "", faded = false }: FolderGlyphProps) {
  const id = useGlyphId("folder-");
  const mark = size >= kShadowMinSize ? folderMark(name) : null;
  return (
    <GlyphFrame size={size} faded={faded} shadowId={`${id}-shadow`} glyph="folder" data={mark ? { mark } : undefined}>
      <defs>
        <linearGradient id={`${id}-tab`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="#5EC4FF" />
          <stop offset="100%" stopColor="#268AE0" />
        </linearGradient>
        <linearGradient id={`${id}-front`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="#77D5FF" />
          <stop offset="48%" stopColor="#42AEFA" />
          <stop offset="100%" stopColor="#1D7DD4" />
        </linearGradient>
      </defs>
      <path d="M6 14 Q6 10 10 10 H24 Q26.5 10 28 12 L31 16 H54 Q58 16 58 20 V48 H6 Z" fill={`url(#${id}-tab)`} />
      <path d="M4 23 Q4 19.5 8 19.5 H56 Q60 19.5 60 23 V50 Q60 54 56 54 H8 Q4 54 4 50 Z" fill={`url(#${id}-front)`} />
      <path d="M6 22 H58" stroke="#fff" strokeOpacity="0.6" strokeWidth="1.2" />
      <path d="M8 48 H56 M8 50.5 H56" stroke="#0C569C" strokeOpacity="0.14" strokeWidth="0.8" />
      {mark && (
        <g opacity="0.45">
          <Mark mark={mark} />
        </g>
      )}
    </GlyphFrame>
  );
});
