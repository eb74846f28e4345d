#!/usr/bin/env python3
"""Data of the WAV job (w9): a 16-bit stereo PCM WAV file at 44.1 kHz, written by Python's
wave module (a 44-byte header: RIFF, fmt and data chunks), the left channel a tone of
441 Hz and the right one of 300 Hz, each with noise, clipped to the 16-bit range, so
that both ends of the range occur.

Use:  w9_gen.py SECONDS WAV
"""
import array
import math
import random
import sys
import wave

RATE = 44100


def write(seconds, path):
    rnd = random.Random(1109)
    left = [int(26000 * math.sin(2 * math.pi * 441 * i / RATE)) for i in range(RATE)]
    right = [int(30000 * math.sin(2 * math.pi * 300 * i / RATE)) for i in range(RATE)]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for _ in range(int(seconds)):
            noise = [rnd.randint(-6000, 6000) for _ in range(2 * RATE)]
            frames = array.array("h", [0]) * (2 * RATE)
            for i in range(RATE):
                frames[2 * i] = max(-32768, min(32767, left[i] + noise[2 * i]))
                frames[2 * i + 1] = max(-32768, min(32767, right[i] + noise[2 * i + 1]))
            if sys.byteorder != "little":
                frames.byteswap()
            w.writeframesraw(frames.tobytes())


if __name__ == "__main__":
    write(float(sys.argv[1]), sys.argv[2])
