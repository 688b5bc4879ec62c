#pragma once

// The whole job: banner, working directory, scratch lists, scan, read-only
// repair, rename pass and clean-up, in this order.
void RunRename();
