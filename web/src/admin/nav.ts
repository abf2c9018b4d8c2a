import type { Me } from '../types';

export const adminPages: { path: string; label: string; show: (me: Me) => boolean }[] = [];
