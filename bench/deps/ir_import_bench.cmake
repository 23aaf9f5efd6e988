set(deps edlib samplerate)
