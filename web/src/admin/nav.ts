import type { Me } from '../types';

export type { Me };

export const adminPages: { path: string; label: string; show: (me: Me) => boolean }[] = [];
