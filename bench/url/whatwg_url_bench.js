// The same rounds as url_bench.cpp, with the reference JavaScript implementation.
//   node whatwg_url_bench.js <node_modules folder> <urltestdata.json> [seconds]
"use strict";
const path = require("path");
const fs = require("fs");
const { parseURL, serializeURL } = require(path.join(process.argv[2], "whatwg-url"));

const seconds = Number(process.argv[4] || 2);
const cases = JSON.parse(fs.readFileSync(process.argv[3], "utf8"))
  .filter((entry) => typeof entry === "object")
  .map((entry) => ({
    input: entry.input,
    base: typeof entry.base === "string" ? parseURL(entry.base) : null,
  }));

function round() {
  let checksum = 0;
  for (const c of cases) {
    const url = parseURL(c.input, c.base ? { baseURL: c.base } : undefined);
    checksum += url ? serializeURL(url).length : 1;
  }
  return checksum;
}

// One round's sum of href lengths, as url_bench.cpp prints it.
const checksum = round();

// Processor time, as url_bench.cpp counts it.
const cpuSeconds = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
};

// Let the JIT settle before measuring.
const warmUntil = cpuSeconds() + 0.5;
while (cpuSeconds() < warmUntil) round();

let parses = 0;
let sink = 0;
const start = cpuSeconds();
do {
  sink += round();
  parses += cases.length;
} while (cpuSeconds() - start < seconds);
const elapsed = cpuSeconds() - start;
console.log(`cases ${cases.length}`);
console.log(`checksum ${checksum}`);
console.log(`parses_per_second ${Math.round(parses / elapsed)}`);
if (sink < 0) console.log(sink);
