// Draws the application icon (a white envelope on a round blue badge, the same
// design as the tray icon) as PNG files of the sizes the page uses:
//   node scripts/icon.mjs   writes assets/128x128.png and assets/256x256.png
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const BLUE = [26, 99, 176];
const WHITE = [255, 255, 255];

/** The colour and coverage of one point in a 64 x 64 design space. */
function sample(x, y) {
  const dx = x - 32;
  const dy = y - 32;
  if (dx * dx + dy * dy > 30 * 30) return null;
  const inEnvelope = x >= 14 && x <= 50 && y >= 20 && y <= 44;
  if (!inEnvelope) return BLUE;
  // The flap: a V from the top corners to the middle, 3 units thick.
  const v = 20 + (14 / 18) * (18 - Math.abs(x - 32));
  return Math.abs(y - v) <= 1.5 * Math.hypot(1, 14 / 18) ? BLUE : WHITE;
}

function draw(size) {
  const grid = 4;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const c = sample(((px + (sx + 0.5) / grid) * 64) / size, ((py + (sy + 0.5) / grid) * 64) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = (py * size + px) * 4;
      if (a) {
        rgba[o] = Math.round(r / a);
        rgba[o + 1] = Math.round(g / a);
        rgba[o + 2] = Math.round(b / a);
      }
      rgba[o + 3] = Math.round((255 * a) / (grid * grid));
    }
  }
  return png(size, rgba);
}

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const assets = join(dirname(fileURLToPath(import.meta.url)), '..', 'assets');
for (const size of [128, 256]) writeFileSync(join(assets, `${size}x${size}.png`), draw(size));
