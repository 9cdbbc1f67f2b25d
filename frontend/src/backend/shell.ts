// The page's link to the native window shell.
//
// The shell registers a script message handler named "vandrel" (a handler with reply). The page posts
// one object per call, {command, args}, and gets a promise that resolves with the reply's JSON text
// (parsed here into its value) or rejects with the error text. A long reply comes as {keptReply, parts,
// items} instead: the shell keeps the text under that token and hands it out in parts, each once, which
// are taken here: pieces of the text, joined before the parse, or (items) whole items of an array
// without its brackets, parsed one by one. The shell's own facilities use the same channel with reserved names:
//   "shell:open_dialog"  args {multiple, directory, filters: [{name, extensions}]} -> path, list of paths or null
//   "shell:save_dialog"  args {defaultPath, filters}                              -> path or null
//   "shell:reply_part"   args {token, index}                                      -> that part of a kept reply
// Window drag events arrive as DOM events on window: "vandrel:drag-enter", "vandrel:drag-leave" and
// "vandrel:drag-drop", the last with detail {paths: [host paths]}.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath: string;
  filters: DialogFilter[];
}

export type ShellEvent = "drag-enter" | "drag-leave" | "drag-drop";

export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  openDialog(options: OpenDialogOptions): Promise<unknown>;
  saveDialog(options: SaveDialogOptions): Promise<unknown>;
  listen(event: ShellEvent, handler: (payload: unknown) => void): () => void;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

export const kHandlerName = "vandrel";

// The bridge over the shell's message handler, or null when the page runs outside the shell.
export function detectShell(target: Window = window): ShellBridge | null {
  const handler = (target as unknown as WebKitWindow).webkit?.messageHandlers?.[kHandlerName];
  if (!handler || typeof handler.postMessage !== "function") return null;
  const post = async (command: string, args: object) => replyValue(handler, await handler.postMessage({ command, args }));
  return {
    invoke: (command, args) => post(command, args),
    openDialog: (options) => post("shell:open_dialog", options),
    saveDialog: (options) => post("shell:save_dialog", options),
    listen: (event, handle) => {
      const listener = (e: Event) => handle((e as CustomEvent).detail);
      target.addEventListener(`vandrel:${event}`, listener);
      return () => target.removeEventListener(`vandrel:${event}`, listener);
    },
  };
}

interface KeptReply {
  keptReply: string;
  parts: number;
  items: boolean;
}

function isKeptReply(reply: unknown): reply is KeptReply {
  if (!reply || typeof reply !== "object") return false;
  const { keptReply, parts, items } = reply as Record<string, unknown>;
  return typeof keptReply === "string" && Number.isInteger(parts) && (parts as number) > 0 && typeof items === "boolean";
}

// The value of a reply: its JSON text as it came, or taken from the shell when it was kept there. All
// parts are asked for at once; the shell answers them in order while the page receives the earlier
// ones. Parts of whole array items are parsed each as it comes, while the later ones are on their way.
async function replyValue(handler: MessageHandler, reply: unknown): Promise<unknown> {
  if (!isKeptReply(reply)) return parseReply(reply);
  const take = (index: number) =>
    handler.postMessage({ command: "shell:reply_part", args: { token: reply.keptReply, index } }).then(
      (part) => {
        if (typeof part !== "string") throw new Error("the shell's reply is not JSON text");
        return reply.items ? (parseReply(`[${part}]`) as unknown[]) : part;
      },
      (reason: unknown) => {
        throw new Error(`the shell's reply could not be taken: ${errorText(reason)}`, { cause: reason });
      },
    );
  const parts = await Promise.all(Array.from({ length: reply.parts }, (_, index) => take(index)));
  return reply.items ? ([] as unknown[]).concat(...parts) : parseReply(parts.join(""));
}

// The value of a reply's JSON text.
function parseReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw new Error("the shell's reply is not JSON text");
  try {
    return JSON.parse(reply);
  } catch {
    throw new Error("the shell's reply is not valid JSON");
  }
}

// A rejection turned into the one text that the page shows.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason && typeof reason.message === "string")
    return reason.message;
  return String(reason);
}
