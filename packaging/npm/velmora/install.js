'use strict';
// After installing: on Linux, bin/vl (a Node.js launcher) is replaced by a symbolic link to the
// program of @velmora/linux-x64, so `vl` starts the program with no Node.js process between. The
// program finds its own libcurl beside the package it really sits in (../lib/velmora, from its
// resolved path), so the link keeps that. Should anything go wrong, the launcher stays: it does
// the same, only slower. Windows keeps the launcher, as npm starts each command there through a
// .cmd file that runs node.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { program } = require('./program.js');

function main() {
  if (process.platform === 'win32') return;
  let found;
  try {
    found = program();
    // The program must run here before it stands in for the launcher.
    execFileSync(found, ['--version'], { stdio: 'ignore', timeout: 10000 });
  } catch {
    return;
  }
  const launcher = path.join(__dirname, 'bin', 'vl');
  const staged = `${launcher}.link-${process.pid}`;
  try {
    fs.symlinkSync(path.relative(path.dirname(launcher), found), staged);
    fs.renameSync(staged, launcher);
  } catch {
    try { fs.unlinkSync(staged); } catch {}
  }
}

main();
