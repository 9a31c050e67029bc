function t = entries()
  % Every plug-in entry and its number of inputs.
  t = {
    'wfSetup',        1
    'wfSend',         3
    'wfPulseShape',   2
    'wfFading',       3
    'wfMatched',      2
    'wfFrameAlign',   3
    'wfSymbolTiming', 3
    'wfUnpack',       2
    'wfDemap',        2
    'wfReorder',      2
    'wfEqualize',     2
    'wfSoftDemap',    3
    'wfDecode',       2
  };
end
