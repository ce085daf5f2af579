/* SPDX-License-Identifier: MIT */
/* A tiny library exporting one name per role: two in the first node, one
 * throwaway name in the second, and a helper that stays local. */
int probe_helper(int x);
int probe_first(void);
int probe_second(void);
int probe_throwaway(void);

int probe_helper(int x) { return x + 1; }
int probe_first(void) { return probe_helper(1); }
int probe_second(void) { return probe_helper(2); }
int probe_throwaway(void) { return probe_helper(3); }
