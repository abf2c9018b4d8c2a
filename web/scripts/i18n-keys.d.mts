export interface FoundKey {
  key: string;
  plural: boolean;
  line: number;
  one?: string;
}
export interface Problem {
  line: number;
  message: string;
}
export function extractKeys(source: string): { keys: FoundKey[]; problems: Problem[] };
export function collectKeys(srcDir: string): {
  keys: Array<FoundKey & { file: string }>;
  problems: Array<Problem & { file: string }>;
};
