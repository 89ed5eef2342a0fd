#pragma once
// Texts that must reach the store and come back unchanged: quotes, apostrophes, backslashes,
// the handsets' "@" separator, long and non-Latin texts, and texts that look like SQL.

// Adds the QString column "text" and one row per awkward text to the current _data function.
void addAwkwardTexts();
