// Audio worklet: hands the first input channel to the page in blocks of 960 frames (20 ms at 48 kHz).
// Asked "flush", it hands over the block it is filling (the rest of it silent) and then answers
// "flushed": the port keeps its order, so every block captured until then has reached the page first.
const BLOCK = 960;

class PcmCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
    this.port.onmessage = (event) => {
      if (event.data !== "flush") return;
      if (this.filled > 0) this.post();
      this.port.postMessage("flushed");
    };
  }

  post() {
    this.port.postMessage(this.block, [this.block.buffer]);
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    let offset = 0;
    while (offset < channel.length) {
      const take = Math.min(BLOCK - this.filled, channel.length - offset);
      this.block.set(channel.subarray(offset, offset + take), this.filled);
      this.filled += take;
      offset += take;
      if (this.filled === BLOCK) this.post();
    }
    return true;
  }
}

registerProcessor("parlune-pcm-capture", PcmCapture);
