// The Node side of scripts/run-in-dosbox-x: starts DOSBox-X from the `emulators`
// package with the program as C:\NAME.EXE and a batch file that runs it with its
// output redirected to OUTPUT.TXT, then prints that file and the exit code on the
// console between two marker lines. The console comes out through the emulator's
// standard output events, and what lies between the markers is written to OUT_DIR
// (OUTPUT.TXT, RC.TXT). The emulator's drive is never read while it runs: reading it
// from outside is not safe, and the emulator may even fail after the batch is done,
// which no longer matters once the markers have been seen.
//
//   node run-in-dosbox-x.js DIST_DIR PROGRAM CPUTYPE XMS TIMEOUT_S OUT_DIR EMM386 [FILE...]
"use strict";

const fs = require("fs");
const path = require("path");

const [dist, program, cputype, xms, timeoutSeconds, outDir, emm386, ...files] = process.argv.slice(2);
require(path.join(dist, "emulators.js"));
const emulators = globalThis.emulators;
emulators.pathPrefix = dist;

const name = path.basename(program).toUpperCase();
// One `if errorlevel N set RC=N` a level, lowest first: the last that holds is the
// exit code.
const Begin = "echocube-output-begin";
const End = "echocube-output-end";
const batch = ["@echo off", `${name} > OUTPUT.TXT`, "set RC=0"];
for (let level = 1; level <= 255; ++level) batch.push(`if errorlevel ${level} set RC=${level}`);
batch.push(`echo ${Begin}`, "type OUTPUT.TXT", `echo ${End} %RC%`, "");

const conf = [
    "[cpu]",
    `cputype=${cputype}`,
    "core=normal",
    "cycles=fixed 20000",
    "[dos]",
    `xms=${xms}`,
    // EMM386: DOSBox-X's own, with DOS started in virtual-8086 mode under it.
    ...(emm386 === "true" ? ["ems=emm386", "emm386 startup active=true"] : ["ems=false"]),
    "umb=false",
    "[autoexec]",
    "mount c .",
    "c:",
    "call RUN.BAT",
    "",
].join("\r\n");

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

(async () => {
    const ci = await emulators.dosboxXNode([
        { path: name, contents: fs.readFileSync(program) },
        ...files.map((file) => ({ path: path.basename(file).toUpperCase(), contents: fs.readFileSync(file) })),
        { path: "RUN.BAT", contents: Buffer.from(batch.join("\r\n")) },
        { dosboxConf: conf, jsdosConf: { version: "8" } },
    ]);
    let errors = 0;
    ci.events().onMessage((type, ...args) => {
        if (type === "error" && errors++ < 5) console.error("dosbox-x:", ...args);
    });
    // The console, line by line; the program's lines are those between the markers.
    let console_text = "";
    ci.events().onStdout((text) => {
        if (process.env.ECHOCUBE_DOSBOX_X_TRACE) console.error("console:", text);
        console_text += text.endsWith("\n") ? text : text + "\n";
        const lines = console_text.split(/\r?\n/);
        const begin = lines.findIndex((line) => line.trim() === Begin);
        const end = lines.findIndex((line, i) => i > begin && line.startsWith(End + " "));
        if (begin < 0 || end < 0) return;
        const output = lines.slice(begin + 1, end).map((line) => line + "\r\n").join("");
        fs.writeFileSync(path.join(outDir, "OUTPUT.TXT"), output);
        fs.writeFileSync(path.join(outDir, "RC.TXT"), lines[end].slice(End.length + 1).trim() + "\r\n");
        process.exit(0);
    });
    await sleep(Number(timeoutSeconds) * 1000);
    console.error(`the batch did not end within ${timeoutSeconds} s (${errors} CPU errors reported)`);
    process.exit(124);
})().catch((error) => {
    console.error(String(error));
    process.exit(3);
});
