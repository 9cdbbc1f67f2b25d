// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// The command layer's golden replies (the C++ reply test compares its replies with the same
// files, byte for byte) are checked against the types through which the page reads them: each
// file's JSON, written as a typed constant, must pass the type checker (every required key there,
// no key the type lacks, every value of its type), with its keys in the order the type declares.

const kFrontend = resolve(__dirname, "..");
const kGoldenDir = resolve(kFrontend, "../app/src/commands/tests/replies");
const kApi = join(kFrontend, "src/backend/api.ts");

// The command each operation of BackendApi sends, from the operation's own source.
function operationsByCommand(): Map<string, string> {
  const source = ts.createSourceFile(kApi, readFileSync(kApi, "utf8"), ts.ScriptTarget.ES2022, true);
  const operations = new Map<string, string>();
  const visit = (node: ts.Node, operation: string | null) => {
    if (ts.isPropertyDeclaration(node) && ts.isIdentifier(node.name)) operation = node.name.text;
    if (
      operation !== null &&
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.expression.kind === ts.SyntaxKind.ThisKeyword &&
      ["call", "callWithSecret"].includes(node.expression.name.text) &&
      node.arguments.length > 0 &&
      ts.isStringLiteral(node.arguments[0])
    )
      operations.set(node.arguments[0].text, operation);
    node.forEachChild((child) => visit(child, operation));
  };
  visit(source, null);
  return operations;
}

const kOptions: ts.CompilerOptions = {
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  lib: ["lib.es2023.d.ts", "lib.dom.d.ts"],
  types: [],
  strict: true,
  noEmit: true,
  skipLibCheck: true,
};

interface Finding {
  file: string;
  problem: string;
}

// Type-checks each reply text as the resolved value of its command's operation and reports every
// type error and every object whose keys are out of the declared order.
function checkReplies(replies: ReadonlyArray<{ name: string; operation: string; text: string }>): Finding[] {
  const virtual = new Map<string, string>();
  for (const { name, operation, text } of replies) {
    const file = join(kFrontend, "tests", `__reply_${name}.ts`);
    virtual.set(
      file,
      `import type { BackendApi } from "../src/backend/api";\n` +
        `type Reply = Awaited<ReturnType<BackendApi[${JSON.stringify(operation)}]>>;\n` +
        `export const reply: Reply = ${text};\n`,
    );
  }
  const host = ts.createCompilerHost(kOptions, true);
  const { getSourceFile, fileExists, readFile } = host;
  host.getSourceFile = (file, language, ...rest) =>
    virtual.has(file) ? ts.createSourceFile(file, virtual.get(file)!, language, true) : getSourceFile(file, language, ...rest);
  host.fileExists = (file) => virtual.has(file) || fileExists(file);
  host.readFile = (file) => virtual.get(file) ?? readFile(file);
  const program = ts.createProgram([...virtual.keys()], kOptions, host);
  const checker = program.getTypeChecker();
  const findings: Finding[] = [];
  for (const diagnostic of ts.getPreEmitDiagnostics(program)) {
    findings.push({
      file: diagnostic.file?.fileName ?? "",
      problem: ts.flattenDiagnosticMessageText(diagnostic.messageText, "\n"),
    });
  }
  for (const file of virtual.keys()) {
    const visit = (node: ts.Node) => {
      if (ts.isObjectLiteralExpression(node)) {
        const type = checker.getContextualType(node);
        const declared = type ? checker.getNonNullableType(type).getProperties().map((property) => property.name) : [];
        const written = node.properties.map((property) => (property.name as ts.StringLiteral).text);
        const expected = declared.filter((key) => written.includes(key));
        if (expected.length === written.length && expected.join() !== written.join())
          findings.push({ file, problem: `keys ${written.join(", ")} where the type has ${expected.join(", ")}` });
      }
      node.forEachChild(visit);
    };
    visit(program.getSourceFile(file)!);
  }
  return findings;
}

function goldenReplies() {
  const operations = operationsByCommand();
  return readdirSync(kGoldenDir)
    .filter((file) => file.endsWith(".json"))
    .sort()
    .map((file) => {
      const name = file.slice(0, -".json".length);
      return { name, operation: operations.get(name) ?? "", text: readFileSync(join(kGoldenDir, file), "utf8") };
    });
}

describe("the golden replies", () => {
  it("are each the reply of a command that the page sends", () => {
    const replies = goldenReplies();
    expect(replies.length).toBeGreaterThanOrEqual(10);
    expect(replies.filter((reply) => reply.operation === "").map((reply) => reply.name)).toEqual([]);
    for (const reply of replies) expect(() => JSON.parse(reply.text), reply.name).not.toThrow();
  });

  it("have the types through which the page reads them, keys in the declared order", () => {
    expect(checkReplies(goldenReplies())).toEqual([]);
  });

  it("would show a missing, extra, misplaced or mistyped key of a record", () => {
    const entry = goldenReplies().find((reply) => reply.name === "list_apfs_dir")!;
    const broken: Array<[string, string]> = [
      ["missing", entry.text.replace(',"mode":33188', "")],
      ["extra", entry.text.replace('"xattrCount":0}', '"xattrCount":0,"linkCount":1}')],
      ["misplaced", entry.text.replace('"uid":99,"gid":99', '"gid":99,"uid":99')],
      ["mistyped", entry.text.replace('"kind":"file"', '"kind":"regular"')],
      ["null", entry.text.replace('"permissions":"-rw-r--r--"', '"permissions":null')],
    ];
    const findings = checkReplies(broken.map(([name, text]) => ({ name, operation: "listDir", text })));
    for (const [name] of broken) expect(findings.some((finding) => finding.file.endsWith(`__reply_${name}.ts`)), name).toBe(true);
  });
});
