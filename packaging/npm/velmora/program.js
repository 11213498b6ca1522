'use strict';
// Where the prebuilt program of this platform is: in the package @velmora/<platform>-<arch>,
// an optional dependency of this one that npm installs on the platform it is made for.
const path = require('path');

const programs = {
  'linux x64': ['@velmora/linux-x64', ['bin', 'vl']],
  'win32 x64': ['@velmora/win32-x64', ['vl.exe']],
};

function program() {
  const key = `${process.platform} ${process.arch}`;
  const entry = programs[key];
  if (!entry) throw new Error(`there is no prebuilt vl for ${key}`);
  const [name, file] = entry;
  let folder;
  try {
    folder = path.dirname(require.resolve(`${name}/package.json`));
  } catch {
    throw new Error(`the package ${name} is not installed (npm leaves optional dependencies out ` +
                    'with --omit=optional or --no-optional); install velmora again without it');
  }
  return path.join(folder, ...file);
}

module.exports = { program };
