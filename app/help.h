#pragma once

// The framed help screen; returns after the Enter key.
void ShowHelp();
