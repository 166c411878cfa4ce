// The named palettes of the command-line host (tools/palettes/*.gpl), which
// scripts/build.mjs compiles into the package as NAMED_PALETTES: {name:
// {title, colors: [0xRRGGBB, ...]}} in the files' order of entries.

// The palettes by name (web, vga, gameboy, pico8, nes), with their titles.
export function namedPalettes() {
  return Object.entries(NAMED_PALETTES).map(([name, { title, colors }]) => ({
    name,
    title,
    colors: colors.length,
  }));
}

// A named palette as RGBA bytes, as --palette NAME takes it.
export function namedPalette(name) {
  const entry = Object.hasOwn(NAMED_PALETTES, name) ? NAMED_PALETTES[name] : undefined;
  if (entry === undefined) {
    throw new RangeError(`mqxreduce: no palette named ${JSON.stringify(name)}; there are ${Object.keys(NAMED_PALETTES).join(', ')}`);
  }
  const bytes = new Uint8Array(4 * entry.colors.length);
  entry.colors.forEach((c, i) => bytes.set([c >>> 16, (c >>> 8) & 255, c & 255, 255], 4 * i));
  return bytes;
}
