// The grid of album covers.
import { t } from '../i18n';
import { href } from '../router';
import type { Album } from '../types';
import { Artwork } from './Artwork';
import { StarButton } from './favourite';

export const tileSize = 180;

export function AlbumTile({ album }: { album: Album }) {
    return (
        <li class="album-tile">
            <a href={href('album', album.id)} class="album-link">
                <Artwork artwork={album.artwork_hash} size={tileSize} class="album-cover" />
                <span class="album-title">{album.title}</span>
            </a>
            <span class="album-meta">
                <span class="album-artist">
                    {album.artist ?? t('Various artists')}
                    {album.year ? ` · ${album.year}` : ''}
                </span>
                <StarButton
                    type="album"
                    id={album.id}
                    name={album.title}
                    starredAt={album.starred_at}
                />
            </span>
        </li>
    );
}

export function AlbumGrid({ albums, label }: { albums: Album[]; label: string }) {
    return (
        <ul class="album-grid" aria-label={label}>
            {albums.map((a) => (
                <AlbumTile key={a.id} album={a} />
            ))}
        </ul>
    );
}
