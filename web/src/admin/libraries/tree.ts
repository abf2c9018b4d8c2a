// The filed tree comes flat (each folder names its parent); the page draws it in order with
// each folder's depth. Walked with an explicit stack and a visited set, so a malformed answer (a
// cycle, a missing parent) can neither recurse without end nor hide a folder.
import type { FiledFolder } from './model';

export function folderRows(folders: FiledFolder[]): Array<{ folder: FiledFolder; depth: number }> {
    const children = new Map<string | null, FiledFolder[]>();
    const ids = new Set(folders.map((f) => f.id));
    for (const f of folders) {
        const parent = f.parent_id != null && ids.has(f.parent_id) ? f.parent_id : null;
        const list = children.get(parent) ?? [];
        list.push(f);
        children.set(parent, list);
    }
    const rows: Array<{ folder: FiledFolder; depth: number }> = [];
    const seen = new Set<string>();
    const stack: Array<{ folder: FiledFolder; depth: number }> = (children.get(null) ?? [])
        .map((f) => ({ folder: f, depth: 0 }))
        .reverse();
    while (stack.length > 0) {
        const next = stack.pop()!;
        if (seen.has(next.folder.id)) continue;
        seen.add(next.folder.id);
        rows.push(next);
        const below = children.get(next.folder.id) ?? [];
        for (let i = below.length - 1; i >= 0; i--)
            stack.push({ folder: below[i]!, depth: next.depth + 1 });
    }
    // Folders only reachable through a cycle still show, at the top level.
    for (const f of folders) if (!seen.has(f.id)) rows.push({ folder: f, depth: 0 });
    return rows;
}

/** Whether `candidate` is `ancestor` or lies under it. */
export function isInside(folders: FiledFolder[], candidate: string, ancestor: string): boolean {
    const parents = new Map(folders.map((f) => [f.id, f.parent_id]));
    const seen = new Set<string>();
    for (let at: string | null | undefined = candidate; at; at = parents.get(at)) {
        if (at === ancestor) return true;
        if (seen.has(at)) return false;
        seen.add(at);
    }
    return false;
}
