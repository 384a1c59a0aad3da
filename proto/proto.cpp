// Anchors the generated protocol library; the generated sources do the work.
