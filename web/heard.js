// What the listener hears now. The worklet makes the sound ahead of the loudspeaker: the rows
// and the channels' states it reports are lined up here with the sound, in two steps.
//
// 1. Song frames. A row's first frame counts output frames, the frames the simulated DAC has
//    put out (zr_play --trace counts the same), not the frames mixed: the ring's lead of up to
//    511 frames between the mixer and the DAC is already out of it. The channels' states are
//    reported at the frame the mixer had reached, which is ahead of the DAC by what the ring
//    holds; a scope is drawn from its state onwards by the difference.
// 2. Context frames. Each render quantum reports the context frame it starts at and the song
//    frames it holds. The context frame heard now is the audio output's own timestamp
//    (getOutputTimestamp: the frame the device plays, advanced by the time since), which holds
//    the context's processing latency (baseLatency) and the device's (outputLatency); without
//    one, currentTime less those two latencies.
//
// heardContextFrame(context) is the frame heard now; songFrameAt maps it to the song.

const KEEP_FRAMES = 4 * 41016;  // history kept behind the newest report

export function heardContextFrame(context) {
  const rate = context.sampleRate;
  const stamp = context.getOutputTimestamp?.();
  if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
    const since = Math.max(0, performance.now() - stamp.performanceTime) / 1000;
    return Math.min(stamp.contextTime + since, context.currentTime) * rate;
  }
  return (context.currentTime - context.baseLatency - (context.outputLatency ?? 0)) * rate;
}

// The last index of `list` whose key(item) <= value, or -1.
function lastAtOrBefore(list, value, key) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (key(list[middle]) <= value) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

export class Heard {
  constructor() { this.clear(); }

  clear() {
    this.quanta = [];    // [context frame, song frames before, song frames in the quantum]
    this.rows = [];      // { frame, order, pattern, row }
    this.channels = [];  // { frame, states }
  }

  // A worklet's position report.
  add({ quanta, rows, channels }) {
    this.quanta.push(...quanta);
    this.rows.push(...rows);
    this.channels.push(...channels);
    const newest = this.quanta.at(-1);
    if (!newest) return;
    const oldest = this.quanta.findIndex((q) => q[0] >= newest[0] - KEEP_FRAMES);
    if (oldest > 0) this.quanta.splice(0, oldest);
    const song = this.quanta[0][1];
    // The row and the states in force at the oldest song frame kept stay.
    const row = lastAtOrBefore(this.rows, song, (r) => r.frame);
    if (row > 0) this.rows.splice(0, row);
    const state = lastAtOrBefore(this.channels, song, (s) => s.frame);
    if (state > 0) this.channels.splice(0, state);
  }

  // The song frames heard by context frame `frame` (those before it played), or null before the
  // first quantum.
  songFrameAt(frame) {
    const i = lastAtOrBefore(this.quanta, frame, (q) => q[0]);
    if (i < 0) return null;
    const [start, before, fresh] = this.quanta[i];
    return before + Math.min(frame - start, fresh);
  }

  // The row heard once `played` song frames have been: the last whose first frame is among them.
  rowAt(played) {
    const i = lastAtOrBefore(this.rows, played - 1, (r) => r.frame);
    return i < 0 ? null : this.rows[i];
  }

  // The channels' states for song frame `played`: the last made at or before it, and how far on.
  channelsAt(played) {
    const i = lastAtOrBefore(this.channels, played, (s) => s.frame);
    if (i < 0) return null;
    return { states: this.channels[i].states, offset: played - this.channels[i].frame };
  }
}
