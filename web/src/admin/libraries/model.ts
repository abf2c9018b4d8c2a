// The answers of the library administration routes, by the names these pages give them.
import type { Schema } from '../../api/schema';

export type LibraryRole = Schema<'LibraryRole'>;
export type ScanJob = Schema<'ScanJobRecord'>;
export type ScanHistoryItem = Schema<'ScanHistoryItem'>;
export type LibrarySettings = Schema<'LibrarySettings'>;
export type LibraryUpdate = Schema<'LibraryUpdate'>;
export type LibraryMember = Schema<'LibraryMember'>;
export type DiskListing = Schema<'DiskListing'>;
export type FiledFolder = Schema<'FiledFolder'>;
export type FiledTree = Schema<'FiledTree'>;
export type MissingTracks = Schema<'UnavailableTracks'>;
export type MissingTrack = MissingTracks['tracks'][number];
export type UploadSessionState = Schema<'UploadSessionState'>;
export type UploadDecision = Schema<'UploadDecision'>;
export type UploadVerdict = Schema<'UploadVerdict'>;
export type CommittedUpload = Schema<'CommittedUpload'>;
