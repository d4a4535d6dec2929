// Live playback: the player runs inside the audio worklet, on the audio thread. Each render
// quantum clocks the simulated chip for as many TIM7 periods as the quantum has frames, so
// nothing is buffered or resampled here: the context runs at the chip's (whole) rate.
//
// Besides the sound it reports what the page needs to show the song as it is heard: for each
// quantum, the context frame it starts at and the song frames it holds (a paused player's
// quantum holds fewer, or none); the rows as they start, at their song frames; and the channels'
// states each time the mixer has made more frames, at the song frame they were made for. The
// page lines these up with the context frame the listener hears (app.js).
import { createInstance, MODFILE_OK } from './zr_wasm.js';

const REPORT_EVERY_FRAMES = 1024;  // about 40 reports a second

class ZrPlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    // The player, and the exact option's build for the exact switch, each made when first played.
    this.wasm = { false: options.processorOptions.wasm, true: options.processorOptions.wasmExact };
    this.instances = {};
    this.player = null;
    this.id = 0;  // of the Play this player answers, in every report
    this.recording = null;  // { pcm: Int16Array, filled } while the first frames are recorded
    this.port.onmessage = (event) => this.command(event.data);
    this.clearReport();
  }

  instance(exact) {
    this.instances[exact] ??= createInstance(new WebAssembly.Module(this.wasm[exact]));
    return this.instances[exact];
  }

  command(message) {
    switch (message.type) {
      case 'play': {
        const player = this.instance(Boolean(message.exact)).load(message.bytes);
        this.id = message.id;
        this.player = null;
        if (player.start(message.loop) !== MODFILE_OK) {
          this.port.postMessage({ type: 'refused', id: this.id, reason: player.refusal() });
          return;
        }
        player.mute(message.mute ?? 0);
        player.setScales(message.tempo, message.pitch, 0);
        this.player = player;
        this.mixed = -1;
        this.recording = message.record ? { pcm: new Int16Array(2 * message.record), filled: 0 } : null;
        const image = player.image();
        this.port.postMessage({ type: 'image', id: this.id, image }, [image.buffer]);
        this.clearReport();
        this.report();
        break;
      }
      case 'pause': this.player?.pause(); this.report(); break;
      case 'resume': this.player?.resume(); this.report(); break;
      case 'stop': this.player?.stop(); this.report(); break;
      case 'mute': this.player?.mute(message.mask); break;
      case 'scales': this.player?.setScales(message.tempo, message.pitch, message.frames); break;
    }
  }

  clearReport() {
    this.sinceReport = 0;
    this.quanta = [];     // [context frame, song frames before, song frames in it] per quantum
    this.channels = [];   // { frame, states } each time the mixer has made frames
  }

  report() {
    if (this.player) {
      this.port.postMessage({
        type: 'position',
        id: this.id,
        status: this.player.status(),
        frames: this.player.framesPlayed(),
        position: this.player.position(),
        quanta: this.quanta,
        rows: this.player.takeRows(),
        channels: this.channels,
      });
    }
    this.clearReport();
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

  // The channels' states, where the mixer has made frames since the last look.
  lookAtChannels() {
    const mixed = this.player.framesMixed();
    if (mixed === this.mixed) return;
    this.mixed = mixed;
    this.channels.push({ frame: mixed, states: this.player.channels() });
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.player) return true;  // silence
    const before = this.player.framesPlayed();
    const pcm = this.player.render(left.length);
    const frames = pcm.length / 2;
    for (let i = 0; i < frames; ++i) {
      left[i] = pcm[2 * i] / 32768;
      right[i] = pcm[2 * i + 1] / 32768;
    }
    if (this.recording) this.record(pcm);
    // currentFrame: the context frame of this quantum's first frame.
    this.quanta.push([currentFrame, before, this.player.framesPlayed() - before]);
    this.lookAtChannels();
    this.sinceReport += frames;
    if (frames < left.length) {  // the song has ended, or it was stopped and has played out
      this.report();
      this.port.postMessage({ type: 'ended', id: this.id });
      this.player = null;
    } else if (this.sinceReport >= REPORT_EVERY_FRAMES) {
      this.report();
    }
    return true;
  }
}

registerProcessor('zr-player', ZrPlayerProcessor);
