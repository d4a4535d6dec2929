// A scope per channel at the head of its pattern column, and its mute and solo buttons. A click
// on the scope, or on M, mutes or unmutes the channel; S solos it (several may be soloed, and
// every channel not soloed is then muted, as zr_play --solo does).
//
// A scope draws what its channel plays over the next WINDOW_FRAMES frames from the moment
// heard: the values of its sample from the channel's position on, at its step, scaled by its
// volume, as trackers draw their scopes. The channels' states come from the player (zr_wasm.js
// channels(): CHANNEL_FIELDS numbers each, at the song frame the mixer had reached), and the
// scope is drawn `offset` frames on from that state, the frames between the state and the
// frame heard.
import { CHANNEL_FIELDS } from './zr_wasm.js';

const WINDOW_FRAMES = 512;  // 12.5 ms
const WIDTH = 96;
const HEIGHT = 36;

// Channel `c`'s value `frames` frames on from its state, -1 to 1, or 0 where it is silent.
function valueAt(image, states, c, frames) {
  const [begin, end, loopLength, position, step, gain, stride, flip] = states.subarray(c * CHANNEL_FIELDS);
  if (step === 0 || gain === 0) return 0;
  let p = begin + Math.floor(position + step * frames);
  if (p >= end) {
    if (loopLength === 0) return 0;
    p = end - loopLength + ((p - end) % loopLength);
  }
  const byte = image[stride * p + stride - 1];
  return byte === undefined ? 0 : ((((byte ^ flip) << 24) >> 24) / 128) * gain;
}

export class ChannelScopes {
  // `onChange(mask)` is told the muted channels (bit c: channel c) after each click.
  constructor(onChange) {
    this.onChange = onChange;
    this.strips = [];
    this.image = null;
  }

  // One strip into each head cell (from PatternView.setSong); nothing muted or soloed.
  setChannels(heads) {
    this.muted = new Set();
    this.soloed = new Set();
    this.strips = heads.map((head, c) => {
      head.className = 'channel';
      head.innerHTML = `<canvas width="${WIDTH}" height="${HEIGHT}" title="click: mute"></canvas>` +
        `<span>${c + 1}</span> <button class="mute" title="mute">M</button><button class="solo" title="solo">S</button>`;
      const [canvas, , mute, solo] = head.children;
      canvas.addEventListener('click', () => this.toggle(this.muted, c));
      mute.addEventListener('click', () => this.toggle(this.muted, c));
      solo.addEventListener('click', () => this.toggle(this.soloed, c));
      return { head, canvas, mute, solo };
    });
    this.update();
  }

  setImage(image) { this.image = image; }

  toggle(set, c) {
    if (!set.delete(c)) set.add(c);
    this.update();
    this.onChange(this.mask());
  }

  // The muted channels as zr_play --mute and --solo make them: those muted, and with a solo
  // every channel not soloed.
  mask() {
    let mask = 0;
    this.strips.forEach((_, c) => {
      if (this.muted.has(c) || (this.soloed.size > 0 && !this.soloed.has(c))) mask |= 1 << c;
    });
    return mask >>> 0;
  }

  update() {
    const mask = this.mask();
    this.strips.forEach(({ head, mute, solo }, c) => {
      head.classList.toggle('muted', ((mask >>> c) & 1) === 1);
      mute.classList.toggle('on', this.muted.has(c));
      solo.classList.toggle('on', this.soloed.has(c));
      mute.setAttribute('aria-pressed', this.muted.has(c));
      solo.setAttribute('aria-pressed', this.soloed.has(c));
    });
  }

  // Draws every scope from `heard` ({ states, offset }), or flat lines without it.
  draw(heard) {
    const mask = this.mask();
    this.strips.forEach(({ canvas }, c) => {
      const g = canvas.getContext('2d');
      g.clearRect(0, 0, WIDTH, HEIGHT);
      g.strokeStyle = ((mask >>> c) & 1) === 1 ? '#666' : '#6fcf97';
      g.beginPath();
      for (let x = 0; x < WIDTH; ++x) {
        const frames = (heard?.offset ?? 0) + (x * WINDOW_FRAMES) / WIDTH;
        const v = heard && this.image && c * CHANNEL_FIELDS < heard.states.length
          ? valueAt(this.image, heard.states, c, frames) : 0;
        const y = HEIGHT / 2 - v * (HEIGHT / 2 - 1);
        x === 0 ? g.moveTo(x, y) : g.lineTo(x, y);
      }
      g.stroke();
    });
  }
}
