// What the page decides about an entry from its name alone.

const kHiddenNames = new Set(["$RECYCLE.BIN", "System Volume Information"]);

export function isHiddenName(name: string): boolean {
  return name.startsWith(".") || kHiddenNames.has(name);
}

// The text after the last dot, lower-cased; none for "name", ".name" and "name.".
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export type FileVariant =
  | "generic"
  | "text"
  | "pdf"
  | "code"
  | "shell"
  | "image"
  | "video"
  | "audio"
  | "archive"
  | "sheet"
  | "disk";

const set = (...items: string[]) => new Set(items);
export const kExtensionSets = {
  image: set("png", "jpg", "jpeg", "gif", "webp", "svg", "heic", "bmp", "ico", "tiff"),
  video: set("mp4", "mov", "mkv", "webm", "avi", "m4v"),
  audio: set("mp3", "wav", "flac", "aac", "m4a", "ogg", "aiff"),
  archive: set("zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "pkg"),
  disk: set("dmg", "img", "iso", "raw", "sparsebundle", "sparseimage"),
  shell: set("sh", "zsh", "bash", "ps1", "bat", "cmd", "command"),
  code: set(
    "ts", "tsx", "js", "jsx", "rs", "swift", "py", "go", "c", "cpp", "h", "hpp", "java", "kt", "php", "rb",
    "json", "toml", "yaml", "yml", "xml", "html", "css", "scss", "sql", "plist",
  ),
  sheet: set("csv", "tsv", "xls", "xlsx", "numbers"),
  text: set("txt", "md", "markdown", "log", "ini", "conf", "cfg", "env", "rtf", "doc", "docx"),
} as const;

// Checked in this order, so an extension in two sets ("csv") takes the earlier one.
const kVariantOrder = ["image", "video", "audio", "archive", "disk", "shell", "code", "sheet", "text"] as const;

export function fileVariant(name: string): FileVariant {
  const extension = extensionOf(name);
  if (extension === null) return "generic";
  if (extension === "pdf") return "pdf";
  return kVariantOrder.find((variant) => kExtensionSets[variant].has(extension)) ?? "generic";
}

export const kVariantAccent: Record<FileVariant, string> = {
  generic: "#64748B",
  text: "#3B82F6",
  pdf: "#EF4444",
  code: "#6366F1",
  shell: "#10B981",
  image: "#0EA5E9",
  video: "#8B5CF6",
  audio: "#EC4899",
  archive: "#D97706",
  sheet: "#10B981",
  disk: "#06B6D4",
};

const kEditableExtensions = set("txt", "md", "markdown", "log", "ini", "conf", "cfg", "env", "csv");
const kEditableNames = set("readme", "license", "makefile", "dockerfile");

export function isEditableText(name: string): boolean {
  const extension = extensionOf(name);
  if (extension !== null) {
    if (kExtensionSets.code.has(extension) || kExtensionSets.shell.has(extension)) return true;
    if (kEditableExtensions.has(extension)) return true;
  }
  return kEditableNames.has(name.toLowerCase());
}

export type FolderMark =
  | "applications"
  | "desktop"
  | "documents"
  | "downloads"
  | "pictures"
  | "movies"
  | "music"
  | "users"
  | "system";

const kFolderMarks: ReadonlyArray<[FolderMark, ReadonlySet<string>]> = [
  ["applications", set("applications", "uygulamalar")],
  ["desktop", set("desktop", "masaüstü")],
  ["documents", set("documents", "belgeler")],
  ["downloads", set("downloads", "indirilenler")],
  ["pictures", set("pictures", "photos", "resimler")],
  ["movies", set("movies", "videos", "filmler")],
  ["music", set("music", "müzik")],
  ["users", set("users", "kullanıcılar")],
  ["system", set("system", "library", "sistem", "kitaplık")],
];

// The mark of a well-known folder, in English or Turkish. Names are lower-cased both plainly and
// the Turkish way, so "LIBRARY" and "İNDİRİLENLER" are both recognised.
export function folderMark(name: string): FolderMark | null {
  const lower = name.toLowerCase();
  if (lower.endsWith(".app")) return "applications";
  const turkish = name.toLocaleLowerCase("tr");
  for (const [mark, names] of kFolderMarks) if (names.has(lower) || names.has(turkish)) return mark;
  return null;
}
