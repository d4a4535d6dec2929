// The pattern view: the rows around the one heard now, each channel's note, instrument, volume
// and effect written as the format's tracker writes them (ProTracker, Scream Tracker 3,
// FastTracker 2), the heard row in the middle. The patterns come decoded by the player's own
// engines (the render worker's zr_web_decode_patterns); the head of each channel's column holds
// its scope (channel_scopes.js).

const ENGINE = { 1: 'MOD', 2: 'S3M', 3: 'XM' };
const NOTE_OFF = 254;
const VOLUME_NONE = 255;
const CELL_BYTES = 5;
const ROWS_AROUND = 8;  // shown above and below the heard row
const NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
const decimal = (value) => String(value).padStart(2, '0');

// The decoded song: { format, channels, orders: [pattern at each order position],
// patterns: Map(number -> { rows, cells: Uint8Array }) }.
export function readPatterns(bytes) {
  const word = (at) => bytes[at] | (bytes[at + 1] << 8);
  const format = ENGINE[bytes[0]];
  const channels = bytes[1];
  const orderCount = word(2);
  const orders = [...bytes.subarray(4, 4 + orderCount)];
  const patterns = new Map();
  let at = 4 + orderCount;
  const count = word(at);
  at += 2;
  for (let i = 0; i < count; ++i) {
    const number = bytes[at];
    const rows = word(at + 1);
    const size = rows * channels * CELL_BYTES;
    patterns.set(number, { rows, cells: bytes.subarray(at + 3, at + 3 + size) });
    at += 3 + size;
  }
  return { format, channels, orders, patterns };
}

function note(format, value) {
  if (value === 0) return '...';
  if (value === NOTE_OFF) return format === 'XM' ? '===' : '^^^';
  return NAMES[(value - 1) % 12] + Math.floor((value - 1) / 12);
}

// FastTracker 2's volume column: a volume 0 to 40 (hex), or a command letter and its digit.
const XM_VOLUME_COMMANDS = '-+DUSVPLRM';
function xmVolume(value) {
  if (value < 0x10) return '..';
  if (value <= 0x50) return hex(value - 0x10, 2);
  return XM_VOLUME_COMMANDS[(value >> 4) - 6] + hex(value & 15, 1);
}

// One cell as its tracker writes it: note, instrument, volume, effect ("C-4 01 40 A0F").
export function cellText(format, [n, instrument, volume, effect, parameter]) {
  let shown = [note(format, n)];
  switch (format) {
    case 'MOD':  // no volume column; effects 0 to F, sample numbers in hex
      shown.push(instrument ? hex(instrument, 2) : '..', '..',
        effect || parameter ? hex(effect, 1) + hex(parameter, 2) : '...');
      break;
    case 'S3M':  // instruments and volumes in decimal, effects A to Z
      shown.push(instrument ? decimal(instrument) : '..', volume === VOLUME_NONE ? '..' : decimal(volume),
        effect ? String.fromCharCode(64 + effect) + hex(parameter, 2) : '...');
      break;
    default:  // XM: effects 0 to 9, then A to Z
      shown.push(instrument ? hex(instrument, 2) : '..', xmVolume(volume),
        effect || parameter ? effect.toString(36).toUpperCase() + hex(parameter, 2) : '...');
  }
  return shown.join(' ');
}

export class PatternView {
  // `table` is the view's <table>; `heads` receives one element per channel for its scope.
  constructor(table) {
    this.table = table;
    this.song = null;
    this.shown = null;  // the position shown, as "order:row"
  }

  // A decoded song, or null for none. Returns the head cell of each channel's column.
  setSong(song) {
    this.song = song;
    this.shown = null;
    this.table.replaceChildren();
    if (!song) return [];
    const head = this.table.createTHead().insertRow();
    head.insertCell().textContent = 'row';
    const heads = [];
    for (let c = 0; c < song.channels; ++c) heads.push(head.insertCell());
    this.body = this.table.createTBody();
    for (let i = 0; i <= 2 * ROWS_AROUND; ++i) {
      const line = this.body.insertRow();
      if (i === ROWS_AROUND) line.className = 'heard';
      for (let c = 0; c <= song.channels; ++c) line.insertCell();
    }
    return heads;
  }

  // Shows the rows around `position` ({ order, pattern, row }) heard at song frame `frame`; the
  // table's data attributes say what is shown, for tests and tools.
  show(position, frame) {
    const song = this.song;
    if (!song) return;
    const at = position ?? { order: 0, pattern: song.orders[0], row: 0 };
    Object.assign(this.table.dataset, { order: at.order, pattern: at.pattern, row: at.row, frame });
    const key = `${at.order}:${at.row}`;
    if (key === this.shown) return;
    this.shown = key;
    const pattern = song.patterns.get(at.pattern);
    for (let i = 0; i <= 2 * ROWS_AROUND; ++i) {
      const row = at.row + i - ROWS_AROUND;
      const cells = this.body.rows[i].cells;
      const inside = pattern && row >= 0 && row < pattern.rows;
      cells[0].textContent = inside ? decimal(row) : '';
      for (let c = 0; c < song.channels; ++c) {
        const offset = (row * song.channels + c) * CELL_BYTES;
        cells[c + 1].textContent = inside ? cellText(song.format, pattern.cells.subarray(offset, offset + CELL_BYTES)) : '';
      }
    }
  }
}
