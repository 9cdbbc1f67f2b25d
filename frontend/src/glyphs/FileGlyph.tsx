import { memo } from "react";
import { kVariantAccent, type FileVariant } from "../entries/nameRules";
import { DiskGlyph } from "./DiskGlyph";
import { GlyphFrame, LinkBadge } from "./GlyphFrame";
import { useGlyphId } from "./glyphId";

export interface FileGlyphProps {
  size?: number;
  variant?: FileVariant;
  label?: string;
  linkBadge?: boolean;
  faded?: boolean;
}

// Below this size a label would be unreadable: an accent bar stands in for it.
export const kLabelMinSize = 28;

export function glyphLabel(label: string): string {
  return label.slice(0, 4).toUpperCase();
}

function Picture({ variant, accent }: { variant: FileVariant; accent: string }) {
  switch (variant) {
    case "image":
      return (
        <g>
          <rect x="19" y="14" width="22" height="16" rx="2" fill="#E0F2FE" stroke={accent} strokeWidth="1.4" />
          <circle cx="35" cy="19" r="2.3" fill="#FBBF24" />
          <path d="M20 29 L27 21 L32 26 L35 23 L40 29 Z" fill={accent} />
        </g>
      );
    case "video":
      return (
        <g>
          <rect x="19" y="14" width="22" height="16" rx="2" fill="#EDE9FE" stroke={accent} strokeWidth="1.4" />
          <path d="M28 18 L35 22 L28 26 Z" fill={accent} />
        </g>
      );
    case "audio":
      return (
        <g stroke={accent} strokeWidth="1.8" fill="none">
          <path d="M27 28 V16 L37 14 V26" />
          <circle cx="25" cy="28" r="2.4" fill={accent} />
          <circle cx="35" cy="26" r="2.4" fill={accent} />
        </g>
      );
    case "code":
      return (
        <path d="M25 17 L20 22 L25 27 M35 17 L40 22 L35 27 M32 15 L28 29" stroke={accent} strokeWidth="2"
          fill="none" strokeLinecap="round" strokeLinejoin="round" />
      );
    case "shell":
      return (
        <g>
          <rect x="18" y="14" width="24" height="16" rx="2.5" fill="#0F172A" />
          <path d="M21 19 L24.5 22 L21 25 M26 26 H31" stroke="#34D399" strokeWidth="1.8" fill="none" strokeLinecap="round" />
        </g>
      );
    case "archive":
      return (
        <g fill={accent}>
          <rect x="29" y="10" width="6" height="3" />
          <rect x="26" y="13" width="6" height="3" />
          <rect x="29" y="16" width="6" height="3" />
          <rect x="26" y="19" width="6" height="3" />
          <rect x="29" y="22" width="6" height="3" />
          <rect x="27" y="26" width="7" height="5" rx="1.2" />
        </g>
      );
    case "sheet":
      return (
        <g stroke="#10B981" strokeWidth="1.2" fill="#D1FAE5">
          <rect x="19" y="14" width="22" height="16" />
          <path d="M19 19.3 H41 M19 24.6 H41 M26.3 14 V30 M33.6 14 V30" fill="none" />
        </g>
      );
    default:
      return (
        <path d="M20 16 H40 M20 21 H40 M20 26 H33" stroke="#94A3B8" strokeWidth="2" strokeLinecap="round" />
      );
  }
}

// Drawn again only when its own drawing changes: a listing re-sorted or paged keeps most of them.
export const FileGlyph = memo(function FileGlyph({ size = 56, variant = "generic", label = "", linkBadge = false, faded = false }: FileGlyphProps) {
  const id = useGlyphId("file-");
  if (variant === "disk") return <DiskGlyph size={size} kind="image" linkBadge={linkBadge} faded={faded} />;
  const accent = kVariantAccent[variant];
  const text = glyphLabel(label);
  const showLabel = text !== "" && size >= kLabelMinSize;
  return (
    <GlyphFrame size={size} faded={faded} shadowId={`${id}-shadow`} glyph="file" data={{ variant }}>
      <defs>
        <linearGradient id={`${id}-page`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="#FFFFFF" />
          <stop offset="100%" stopColor="#DCE8F5" />
        </linearGradient>
      </defs>
      <path d="M13 6 H40 L52 18 V56 Q52 59 49 59 H16 Q13 59 13 56 Z" fill={`url(#${id}-page)`} stroke="#94B5D4" strokeWidth="1.2" />
      <path d="M40 6 V15 Q40 18 43 18 H52" fill="#EAF2FA" stroke="#94B5D4" strokeWidth="1.2" />
      <Picture variant={variant} accent={accent} />
      {showLabel ? (
        <g data-part="label">
          <rect x="13" y="38" width="39" height="13" fill={accent} />
          <text x="32.5" y="47.6" textAnchor="middle" fontSize="9" fontWeight="700" fill="#fff"
            fontFamily="system-ui, sans-serif">
            {text}
          </text>
        </g>
      ) : (
        <rect data-part="accent-bar" x="20" y="42" width="25" height="4" rx="2" fill={accent} />
      )}
      {linkBadge && <LinkBadge />}
    </GlyphFrame>
  );
});
