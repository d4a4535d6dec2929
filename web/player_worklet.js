// Live playback: the player runs inside the audio worklet, on the audio thread. Each render
// quantum clocks the simulated chip for as many TIM7 periods as the quantum has frames, so
// nothing is buffered or resampled here: the context runs at the chip's (whole) rate.
import { createInstance, MODFILE_OK } from './zr_wasm.js';

const POSITION_EVERY_FRAMES = 1024;  // about 40 position reports a second

class ZrPlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.instance = createInstance(new WebAssembly.Module(options.processorOptions.wasm));
    this.player = null;
    this.id = 0;  // of the Play this player answers, in every report
    this.recording = null;  // { pcm: Int16Array, filled } while the first frames are recorded
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.command(event.data);
  }

  command(message) {
    switch (message.type) {
      case 'play': {
        const player = this.instance.load(message.bytes);
        this.id = message.id;
        this.player = null;
        if (player.start(message.loop) !== MODFILE_OK) {
          this.port.postMessage({ type: 'refused', id: this.id, reason: player.refusal() });
          return;
        }
        this.player = player;
        this.recording = message.record ? { pcm: new Int16Array(2 * message.record), filled: 0 } : null;
        this.report();
        break;
      }
      case 'pause': this.player?.pause(); this.report(); break;
      case 'resume': this.player?.resume(); this.report(); break;
      case 'stop': this.player?.stop(); this.report(); break;
    }
  }

  report() {
    this.sinceReport = 0;
    if (!this.player) return;
    this.port.postMessage({
      type: 'position',
      id: this.id,
      status: this.player.status(),
      frames: this.player.framesPlayed(),
      position: this.player.position(),
    });
  }

  record(pcm) {
    const r = this.recording;
    const n = Math.min(pcm.length, r.pcm.length - r.filled);
    r.pcm.set(pcm.subarray(0, n), r.filled);
    r.filled += n;
    if (r.filled === r.pcm.length) {
      this.port.postMessage({ type: 'recorded', id: this.id, pcm: r.pcm }, [r.pcm.buffer]);
      this.recording = null;
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.player) return true;  // silence
    const pcm = this.player.render(left.length);
    const frames = pcm.length / 2;
    for (let i = 0; i < frames; ++i) {
      left[i] = pcm[2 * i] / 32768;
      right[i] = pcm[2 * i + 1] / 32768;
    }
    if (this.recording) this.record(pcm);
    this.sinceReport += frames;
    if (frames < left.length) {  // the song has ended, or it was stopped and has played out
      this.report();
      this.port.postMessage({ type: 'ended', id: this.id });
      this.player = null;
    } else if (this.sinceReport >= POSITION_EVERY_FRAMES) {
      this.report();
    }
    return true;
  }
}

registerProcessor('zr-player', ZrPlayerProcessor);
