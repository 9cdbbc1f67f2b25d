import { extensionOf, fileVariant, isHiddenName } from "../entries/nameRules";
import { FileGlyph } from "./FileGlyph";
import { FolderGlyph } from "./FolderGlyph";

export interface GlyphEntry {
  name: string;
  kind: string;
}

// Sizes in use: 20 in the list, 56 in the grid, 46 in the inspector's head.
export function EntryGlyph({ entry, size = 20 }: { entry: GlyphEntry; size?: number }) {
  const faded = isHiddenName(entry.name);
  if (entry.kind === "directory") return <FolderGlyph size={size} name={entry.name} faded={faded} />;
  return (
    <FileGlyph
      size={size}
      variant={fileVariant(entry.name)}
      label={extensionOf(entry.name) ?? ""}
      linkBadge={entry.kind === "symlink"}
      faded={faded}
    />
  );
}
